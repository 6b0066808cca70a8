// The companion's copy of GNOME Shell's window list: the extension's whole
// list, then its changes, and what is not believed.
#include "followed_windows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "title_text.hpp"

namespace {

// One entry of the extension's list. The defaults let {5, "Mail"} stand for a window that is
// neither focused nor minimised.
struct Window {
  std::uint64_t id;
  std::string title;
  bool focus = false;
  bool minimised = false;
};

// libdbus counts references. The Message gives its own back when it goes, so Reset and Apply are
// lent the pointer only for the call.
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// "(tsbb)" is a 64-bit id, a string and two booleans, and the fields must be appended in that
// order. An empty list still opens the array, so the message keeps its signature.
void AppendWindows(DBusMessageIter& arguments, const std::vector<Window>& windows) {
  DBusMessageIter list, fields;
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "(tsbb)", &list);
  for (const Window& window : windows) {
    const dbus_uint64_t id = window.id;
    const char* title = window.title.c_str();
    // libdbus reads a boolean through the pointer as a 32-bit dbus_bool_t; the address of a
    // one-byte bool would make it read past the value.
    const dbus_bool_t focus = window.focus, minimised = window.minimised;
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &fields);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_UINT64, &id);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &title);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_BOOLEAN, &focus);
    dbus_message_iter_append_basic(&fields, DBUS_TYPE_BOOLEAN, &minimised);
    // Each struct must be closed before the next is opened in the same array.
    dbus_message_iter_close_container(&list, &fields);
  }
  dbus_message_iter_close_container(&arguments, &list);
}

// Follow's answer.
Message Whole(const std::vector<Window>& windows) {
  // Made without a call to answer, which is enough for a message that is read here and not sent.
  Message reply(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter arguments;
  dbus_message_iter_init_append(reply.get(), &arguments);
  AppendWindows(arguments, windows);
  return reply;
}

// A Changed signal; `order` given means reordered.
Message Changed(const std::vector<Window>& windows,
                const std::vector<std::uint64_t>* order = nullptr) {
  Message signal(dbus_message_new_signal("/org/quorbelin/WindowsList1",
                                         "org.quorbelin.WindowsList1", "Changed"));
  DBusMessageIter arguments, ids;
  dbus_message_iter_init_append(signal.get(), &arguments);
  AppendWindows(arguments, windows);
  // A null `order` says that the order stays; an empty one says that no window is left. The array
  // of ids is appended either way, so that both have the same signature.
  const dbus_bool_t reordered = order != nullptr;
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_BOOLEAN, &reordered);
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "t", &ids);
  if (order != nullptr) {
    for (const dbus_uint64_t id : *order)
      dbus_message_iter_append_basic(&ids, DBUS_TYPE_UINT64, &id);
  }
  dbus_message_iter_close_container(&arguments, &ids);
  return signal;
}

// The rows as "X;Title" / " ;Title", top-most first.
std::vector<std::string> Rows(const FollowedWindows& followed) {
  std::vector<std::string> rows;
  for (const CompanionWindow& window : followed.Rows()) {
    rows.push_back((window.front ? "X;" : " ;") + window.title);
  }
  return rows;
}

using Strings = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
FollowedWindows Following(const std::vector<Window>& windows) {
  FollowedWindows followed;
  EXPECT_TRUE(followed.Reset(Whole(windows).get()));
  return followed;
}

// Top-most first. Music is minimised and still gets a row.
const std::vector<Window> kDesk = {{7, "Editor", true}, {5, "Mail"}, {9, "Music", false, true}};

TEST(FollowedWindows, TheWholeListIsKeptInItsOrderAndChangesApplyToIt) {
  FollowedWindows followed = Following(kDesk);
  EXPECT_EQ(Rows(followed), (Strings{"X;Editor", " ;Mail", " ;Music"}));

  // A title and the focus change; the order stays.
  ASSERT_TRUE(followed.Apply(Changed({{7, "Editor - saved"}, {5, "Mail", true}}).get()));
  EXPECT_EQ(Rows(followed), (Strings{" ;Editor - saved", "X;Mail", " ;Music"}));

  // A window opens on top with the focus: its facts and the new order together.
  const Ids opened = {3, 7, 5, 9};
  // Window 3 is new, which is accepted only because the order names it. Mail is sent again to lose
  // the focus.
  ASSERT_TRUE(followed.Apply(Changed({{3, "New", true}, {5, "Mail"}}, &opened).get()));
  EXPECT_EQ(Rows(followed), (Strings{"X;New", " ;Editor - saved", " ;Mail", " ;Music"}));

  // Raised, then one gone: an order alone.
  const Ids raised = {9, 3, 7, 5}, closed = {9, 3, 5};
  ASSERT_TRUE(followed.Apply(Changed({}, &raised).get()));
  // Window 7 is missing from the order {9, 3, 5}, and that alone removes it. New keeps its mark,
  // since no facts were sent.
  ASSERT_TRUE(followed.Apply(Changed({}, &closed).get()));
  EXPECT_EQ(Rows(followed), (Strings{" ;Music", "X;New", " ;Mail"}));

  // A window gone is forgotten: told of again, it is new, and must come with an order.
  EXPECT_FALSE(followed.Apply(Changed({{7, "Editor"}}).get()));

  // Everything closed.
  const Ids none = {};
  // Starts from a new copy, so the result does not depend on the change refused above.
  FollowedWindows emptied = Following(kDesk);
  ASSERT_TRUE(emptied.Apply(Changed({}, &none).get()));
  EXPECT_EQ(Rows(emptied), Strings{});
}

// Titles are cut when the list is taken in. The companion's socket format refuses a longer title,
// and with it the whole list, so the cut must come before the rows are passed on.
TEST(FollowedWindows, TitlesAreKeptAsLongAsARowCanShow) {
  const std::string long_title(400, 'a');
  FollowedWindows followed = Following({{1, long_title}, {2, ""}});
  const std::vector<CompanionWindow> rows = followed.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, long_title.substr(0, kTitleReadBytes));
  EXPECT_EQ(rows[1].title, "");  // the program leaves it out, as any untitled window
}

TEST(FollowedWindows, WhatDoesNotAddUpIsNotBelieved) {
  // Each holds all three known ids and one fault: 4 is unknown, or 7 comes twice.
  const Ids unknown = {7, 5, 9, 4}, twice = {7, 7, 5, 9};
  struct Case {
    const char* what;
    Message message;
  };
  Case changes[] = {
      {"a window never told of, without an order", Changed({{4, "Stranger"}})},
      {"an order naming a window never told of", Changed({}, &unknown)},
      {"an order naming a window twice", Changed({}, &twice)},
      {"another signal's arguments", Message(dbus_message_new_signal("/", "a.b", "Changed"))},
  };
  for (Case& change : changes) {
    // A new copy for each case, so that none is refused because of the one before.
    FollowedWindows followed = Following(kDesk);
    EXPECT_FALSE(followed.Apply(change.message.get())) << change.what;
  }

  FollowedWindows followed;
  EXPECT_FALSE(followed.Reset(Whole({{1, "One"}, {1, "Again"}}).get())) << "an id twice";
  // The first of the two entries is good by itself, but a refused list leaves no rows at all.
  EXPECT_EQ(Rows(followed), Strings{});
  Message other(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  // The text looks like a signature but is only the value of a single string argument; the answer
  // is refused because it holds no array of windows.
  const char* text = "a(sbb)";
  dbus_message_append_args(other.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  EXPECT_FALSE(followed.Reset(other.get())) << "another answer";
}

}  // namespace
