// libdbus-1.a holds the bus daemon's socket-activation code too, which refers
// to libsystemd. A client never listens on a socket, so that code never runs
// here; these answer "no sockets were passed" in its place, and linking
// libsystemd (and everything it loads at every start) is not needed.
extern "C" int sd_listen_fds(int /*unset_environment*/) { return 0; }
extern "C" int sd_is_socket(int /*fd*/, int /*family*/, int /*type*/, int /*listening*/) {
  return 0;
}
