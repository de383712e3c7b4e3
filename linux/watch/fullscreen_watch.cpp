#include "linux/watch/fullscreen_watch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include <sys/epoll.h>
namespace kr {
namespace {

constexpr std::array<std::string_view, 3> kAtomNames = {"_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
                                                        "_NET_WM_STATE_FULLSCREEN"};

// What the watch needs to hear of a window: changes of its properties, and
// its end, since a window manager may leave a destroyed window named active.
constexpr std::uint32_t kWindowEvents =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// The events taken in one turn of the loop: enough to keep up with any
// flood, few enough that a turn stays short.
constexpr int kEventsPerTurn = 256;

void selectEvents(const Xcb& x, xcb_connection_t* c, xcb_window_t window, std::uint32_t mask) {
  // Unchecked: a window that is gone already answers with an error event,
  // which dispatch() passes over.
  x.xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

FullscreenWatch::FullscreenWatch(sd_event* loop, XcbLibrary& xcb, Report report)
    : report_(std::move(report)), x_(xcb.functions()), loop_(loop) {
  xcb_window_t root = 0;
  XcbConnection c = xcb.connect(&root);
  if (!c) return;
  sd_event_source* source = nullptr;
  if (const int r = sd_event_add_io(loop, &source, x_.xcb_get_file_descriptor(c.get()), EPOLLIN,
                                    onReadable, this);
      r < 0) {
    failure_ = r;
    return;
  }
  events_.reset(source);
  // However fast the events come, the loop's other work goes first.
  if (const int r = sd_event_source_set_priority(source, SD_EVENT_PRIORITY_IDLE); r < 0) {
    failure_ = r;
    events_.reset();
    return;
  }
  conn_ = std::move(c);
  root_ = root;
  for (std::uint32_t i = 0; i < kAtomNames.size(); ++i) {
    const std::string_view name = kAtomNames[i];
    pending_.push_back(
        {x_.xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data())
             .sequence,
         Ask::atoms, i});
  }
  // Selected before the first question, so that no change after its answer
  // goes unheard.
  selectEvents(x_, conn_.get(), root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
  x_.xcb_flush(conn_.get());
}

// The display connection, and with it every event selection and every reply
// still owed, ends with the watch.
FullscreenWatch::~FullscreenWatch() = default;

void FullscreenWatch::askActive() {
  if (activeAsked_) {
    activeAgain_ = true;
    return;
  }
  activeAsked_ = true;
  pending_.push_back(
      {x_.xcb_get_property(conn_.get(), 0, root_, activeAtom_, XCB_ATOM_WINDOW, 0, 1).sequence,
       Ask::active, root_});
}

void FullscreenWatch::askState(xcb_window_t window) {
  if (stateAsked_) {
    // Its answer, for this window or one active before, is of no use.
    stateAgain_ = true;
    return;
  }
  stateAsked_ = true;
  // A window has few states; 64 is far more than any manager sets.
  pending_.push_back(
      {x_.xcb_get_property(conn_.get(), 0, window, stateAtom_, XCB_ATOM_ATOM, 0, 64).sequence,
       Ask::state, window});
}

// The active window is now `window` (0 for none).
void FullscreenWatch::follow(xcb_window_t window) {
  if (window == active_) return;
  // The root stays followed, should a manager ever name it active.
  if (active_ != 0)
    selectEvents(x_, conn_.get(), active_, active_ == root_ ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0);
  active_ = window;
  if (window == 0) {
    stateAgain_ = false;  // an answer on its way is dropped
    answer(false);
    return;
  }
  // Selected before the question, as for the root.
  selectEvents(x_, conn_.get(), window, kWindowEvents);
  askState(window);
}

void FullscreenWatch::event(const xcb_generic_event_t& e) {
  switch (e.response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
      const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
      if (activeAtom_ == 0) return;  // the first question is still to come
      if (p.window == root_ && p.atom == activeAtom_) askActive();
      if (p.window == active_ && active_ != 0 && p.atom == stateAtom_) askState(active_);
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
      if (d.window == active_ && active_ != 0) {
        active_ = 0;
        stateAgain_ = false;
        answer(false);
      }
      return;
    }
    default:
      // Errors (a window gone before it was selected) and whatever else the
      // root reports mean nothing here.
      return;
  }
}

// Takes the reply to the oldest request if it came; false when none came.
bool FullscreenWatch::takeReply() {
  if (pending_.empty()) return false;
  void* raw = nullptr;
  xcb_generic_error_t* rawError = nullptr;
  if (!x_.xcb_poll_for_reply(conn_.get(), pending_.front().sequence, &raw, &rawError)) return false;
  const XcbPtr<void> reply(raw);
  const XcbPtr<xcb_generic_error_t> error(rawError);
  const Pending p = pending_.front();
  pending_.pop_front();
  switch (p.ask) {
    case Ask::atoms: {
      const auto* r = static_cast<const xcb_intern_atom_reply_t*>(reply.get());
      const xcb_atom_t atom = r ? r->atom : 0;
      (p.window == 0 ? activeAtom_ : p.window == 1 ? stateAtom_ : fullscreenAtom_) = atom;
      if (p.window + 1 == kAtomNames.size() && activeAtom_ && stateAtom_ && fullscreenAtom_)
        askActive();
      return true;
    }
    case Ask::active: {
      activeAsked_ = false;
      if (std::exchange(activeAgain_, false)) {
        // Changed again since: only the newest value is of use.
        askActive();
        return true;
      }
      // BadWindow cannot come from the root; anything but one window is none.
      const auto* r = static_cast<const xcb_get_property_reply_t*>(reply.get());
      xcb_window_t window = 0;
      if (r && r->type == XCB_ATOM_WINDOW && r->format == 32 &&
          x_.xcb_get_property_value_length(r) >= 4)
        std::memcpy(&window, x_.xcb_get_property_value(r), sizeof window);
      follow(window);
      return true;
    }
    case Ask::state: {
      stateAsked_ = false;
      if (std::exchange(stateAgain_, false) || p.window != active_) {
        if (active_ != 0) askState(active_);
        return true;
      }
      // A window gone meanwhile (BadWindow, no reply) is not full screen.
      const auto* r = static_cast<const xcb_get_property_reply_t*>(reply.get());
      bool full = false;
      if (r && r->type == XCB_ATOM_ATOM && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(x_.xcb_get_property_value(r));
        const int n = x_.xcb_get_property_value_length(r) / 4;
        full = std::find(atoms, atoms + n, fullscreenAtom_) != atoms + n;
      }
      answer(full);
      return true;
    }
  }
  return true;
}

void FullscreenWatch::answer(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  if (report_) report_(fullscreen);
}

void FullscreenWatch::dispatch() {
  xcb_connection_t* c = conn_.get();
  // The events read already are taken first, up to the turn's share. Only
  // once none is left is the connection read again (by xcb_poll_for_reply,
  // when its reply is not in, and xcb_poll_for_event), so that a client
  // that changes windows faster than they are taken fills the server's
  // buffer for this connection, not this process.
  bool more = true;
  for (int n = 0; n < kEventsPerTurn; ++n) {
    const XcbPtr<xcb_generic_event_t> e{x_.xcb_poll_for_queued_event(c)};
    if (!e) {
      more = false;
      break;
    }
    event(*e);
  }
  if (!more) {
    while (takeReply()) {
    }
    if (const XcbPtr<xcb_generic_event_t> e{x_.xcb_poll_for_event(c)}) {
      event(*e);
      more = true;
    }
    // That read may have brought a reply, and the last look for one more
    // events, which the descriptor no longer announces.
    while (takeReply()) {
    }
    if (const XcbPtr<xcb_generic_event_t> e{x_.xcb_poll_for_queued_event(c)}) {
      event(*e);
      more = true;
    }
  }
  if (x_.xcb_connection_has_error(c)) {
    lost();
    return;
  }
  x_.xcb_flush(c);
  if (more) continueLater();
}

void FullscreenWatch::continueLater() {
  if (more_) {
    if (sd_event_source_set_enabled(more_.get(), SD_EVENT_ONESHOT) >= 0) return;
    more_.reset();
  }
  sd_event_source* s = nullptr;
  if (const int r = sd_event_add_defer(loop_, &s, &FullscreenWatch::onMore, this); r < 0) {
    // Nothing else would take up the events left queued.
    failure_ = r;
    lost();
    return;
  }
  more_.reset(s);
  if (const int r = sd_event_source_set_priority(s, SD_EVENT_PRIORITY_IDLE); r < 0) {
    failure_ = r;
    lost();
  }
}

int FullscreenWatch::onMore(sd_event_source*, void* self) {
  auto* w = static_cast<FullscreenWatch*>(self);
  if (w->conn_) w->dispatch();
  return 0;
}

void FullscreenWatch::lost() {
  events_.reset();
  more_.reset();
  pending_.clear();
  activeAsked_ = activeAgain_ = stateAsked_ = stateAgain_ = false;
  conn_.reset();
  active_ = 0;
  answer(false);
}

int FullscreenWatch::onReadable(sd_event_source*, int, std::uint32_t, void* self) {
  static_cast<FullscreenWatch*>(self)->dispatch();
  return 0;
}

}  // namespace kr
