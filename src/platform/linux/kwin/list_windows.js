// Run by KWin for windows-list, which loaded this file over D-Bus and waits
// for its one answer. windows-list puts a line before this text that names
// itself on the session bus:
//
//     var caller = ":1.42";
//
// The answer is the call windows_list.KWinScript.Windows(av windows, s problem)
// on that name: for each window, top-most first, its caption (s), whether it
// is the active window (b) and whether it is minimised (b); or no windows and
// what went wrong.
(function () {
  // Plasma 6 keeps the stacking order itself, bottom first; Plasma 5 gives
  // each window its place in it, higher being nearer the top.
  function topMostFirst() {
    var windows = [];
    var i;
    if (typeof workspace.windowList === "function") {
      var stack = workspace.stackingOrder;
      for (i = stack.length - 1; i >= 0; i--) windows.push(stack[i]);
      return windows;
    }
    var clients = workspace.clientList();
    for (i = 0; i < clients.length; i++) windows.push(clients[i]);
    return windows.sort(function (a, b) {
      return b.stackingOrder - a.stackingOrder;
    });
  }

  // What a task switcher offers: not the desktop, panels, popups, tooltips,
  // notifications, nor windows that are closing, not KWin's to manage, or
  // that ask to be left out of the switcher.
  function isApplicationWindow(window) {
    return window.managed && !window.deleted && !window.skipSwitcher &&
        (window.normalWindow || window.dialog || window.utility);
  }

  var windows = [];
  var problem = "";
  try {
    topMostFirst().forEach(function (window) {
      if (isApplicationWindow(window)) {
        windows.push(String(window.caption), Boolean(window.active), Boolean(window.minimized));
      }
    });
  } catch (error) {
    windows = [];
    problem = String(error);
  }
  callDBus(caller, "/", "windows_list.KWinScript", "Windows", windows, problem);
})();
