#pragma once
// What the clients of a display do with their windows, seen through a connection of the test's own.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// Every window made on a display's screen by any client: its top-level windows, mapped or not, however
// short-lived (the screen's CreateNotify events), and what those shown were (at their MapNotify).
class TWindowWatch {
public:
  explicit TWindowWatch(const std::string& display) : FConnection(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(FConnection))
      return;
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    FWatching = !Failed(xcb_change_window_attributes_checked(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask));
  }
  ~TWindowWatch() { xcb_disconnect(FConnection); }
  bool Watching() const { return FWatching; }

  // Takes the events that have come, waiting at most waitMs for the first.
  void Take(int waitMs) {
    pollfd p{xcb_get_file_descriptor(FConnection), POLLIN, 0};
    poll(&p, 1, waitMs);
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      if ((event->response_type & 0x7f) == XCB_CREATE_NOTIFY)
        FMade.push_back(reinterpret_cast<xcb_create_notify_event_t*>(event)->window);
      const bool shown = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
      std::free(event);
      if (shown)
        FShown.push_back(Describe(window));
    }
  }
  // Takes every event the server sent before now.
  void TakeAll() {
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    Take(0);
  }
  // A window of the watch's own, made and gone, which the watch must see: it is watching. The window
  // manager may still be making windows of its own just after it started; the watch waits (at most 20 s)
  // until a probe is the only window made since the one before, so that what it sees later is the tests'.
  bool SeesAWindowMade() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const xcb_window_t probe = xcb_generate_id(FConnection);
      xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, probe, FRoot, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_destroy_window(FConnection, probe);
      TakeAll();
      const bool seen = std::find(FMade.begin(), FMade.end(), probe) != FMade.end();
      const bool alone = seen && FMade.size() == 1;
      FMade.clear();
      FShown.clear();
      if (alone || !seen || std::chrono::steady_clock::now() >= until)
        return seen;
      Take(100); // others are still making windows: take what comes, then probe again
      FMade.clear();
      FShown.clear();
    }
  }
  const std::vector<xcb_window_t>& Made() const { return FMade; }
  const std::vector<std::string>& Shown() const { return FShown; }

  // The screen's windows now.
  std::set<xcb_window_t> Tree() {
    std::set<xcb_window_t> windows;
    if (xcb_query_tree_reply_t* reply = xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, FRoot), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(reply);
      windows.insert(children, children + xcb_query_tree_children_length(reply));
      std::free(reply);
    }
    return windows;
  }
  // A window's class and name for a message ("gone" when it is).
  std::string Describe(xcb_window_t window) {
    std::string text = "window " + std::to_string(window);
    for (xcb_atom_t property : {XCB_ATOM_WM_CLASS, XCB_ATOM_WM_NAME}) {
      xcb_get_property_reply_t* reply =
          xcb_get_property_reply(FConnection, xcb_get_property(FConnection, 0, window, property, XCB_ATOM_STRING, 0, 256), nullptr);
      if (!reply)
        return text + " (gone)";
      std::string value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
      std::replace(value.begin(), value.end(), '\0', ' ');
      text += " \"" + value + "\"";
      std::free(reply);
    }
    return text;
  }

private:
  bool Failed(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(FConnection, cookie);
    std::free(error);
    return error != nullptr;
  }

  xcb_connection_t* FConnection;
  xcb_window_t FRoot = 0;
  bool FWatching = false;
  std::vector<xcb_window_t> FMade;
  std::vector<std::string> FShown;
};
