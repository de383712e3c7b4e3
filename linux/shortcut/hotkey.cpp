#include "linux/shortcut/hotkey.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/epoll.h>

#include "base/log.h"

namespace kr {

namespace {

constexpr xcb_keysym_t keysymW = 0x0077;        // XK_w
constexpr xcb_keysym_t keysymNumLock = 0xff7f;  // XK_Num_Lock
constexpr std::uint16_t combination =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 /* Alt */ | XCB_MOD_MASK_4 /* Super */;

// The modifier bit that NumLock sets in this server's modifier mapping, or 0.
std::uint16_t numLockMask(const Xcb& x, xcb_connection_t* c, xcb_key_symbols_t* syms) {
  const XcbPtr<xcb_keycode_t> numLock(x.xcb_key_symbols_get_keycode(syms, keysymNumLock));
  if (!numLock) return 0;
  const XcbPtr<xcb_get_modifier_mapping_reply_t> map(
      x.xcb_get_modifier_mapping_reply(c, x.xcb_get_modifier_mapping(c), nullptr));
  if (!map) return 0;
  const xcb_keycode_t* keys = x.xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t key = keys[modifier * perModifier + i];
      if (key == XCB_NO_SYMBOL) continue;
      for (const xcb_keycode_t* n = numLock.get(); *n != XCB_NO_SYMBOL; ++n) {
        if (*n == key) return static_cast<std::uint16_t>(1u << modifier);
      }
    }
  }
  return 0;
}

}  // namespace

bool HotKey::waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (display && *display);
}

HotKey::HotKey(sd_event* loop, XcbLibrary& xcb, sd_bus* session, std::function<void()> changed)
    : loop_(loop), changed_(std::move(changed)), xcb_(&xcb), x_(xcb.functions()) {
  if (!session || !waylandSession()) return;
  portal_ = std::make_unique<PortalShortcut>(
      session, PortalShortcut::Handlers{.pressed = [this] { pressed(); },
                                        .changed =
                                            [this] {
                                              if (changed_) changed_();
                                            }});
  addDeferred();
}

HotKey::~HotKey() = default;

void HotKey::set(bool on) {
  if (portal_) {
    portal_->set(on);
    return;
  }
  if (!ref_.empty()) ungrab();
  ok_ = true;
  wanted_ = on;
  if (!on) return;
  if (!connect()) {
    ok_ = false;
    return;
  }
  if (!installed_) install();
  ok_ = grab();
}

bool HotKey::connect() {
  if (conn_ && !x_.xcb_connection_has_error(conn_.get())) return true;
  drop();
  XcbConnection c = xcb_->connect(&root_);
  if (!c) return false;
  conn_ = std::move(c);
  return true;
}

void HotKey::install() {
  installed_ = true;
  if (!loop_) return;
  sd_event_source* source = nullptr;
  if (const int r = sd_event_add_io(loop_, &source, x_.xcb_get_file_descriptor(conn_.get()),
                                    EPOLLIN, onReadable, this);
      r < 0) {
    log::warning(r, "cannot follow the presses of the keyboard shortcut");
  } else {
    events_.reset(source);
    // Round trips made outside the loop (set(), a re-grab) can leave events
    // in xcb's queue with nothing left to read on the socket. This fails
    // only when memory runs out.
    (void)sd_event_source_set_prepare(source, onPrepare);
  }
  addDeferred();
}

void HotKey::addDeferred() {
  if (!loop_ || deferred_) return;
  sd_event_source* source = nullptr;
  if (const int r = sd_event_add_defer(loop_, &source, onDeferred, this); r < 0) {
    log::warning(r, "cannot take up the presses of the keyboard shortcut");
  } else {
    deferred_.reset(source);
    // Were it left on, it would run once with no press pending: harmless.
    (void)sd_event_source_set_enabled(source, SD_EVENT_OFF);
  }
}

void HotKey::check() {
  if (portal_ || !wanted_ || conn_) return;
  set(true);
  if (ok_ && changed_) changed_();
}

// The X connection failed under a registration: the server has let go of
// the grabs, so the shortcut does nothing until check() grabs it again.
void HotKey::lost() {
  drop();
  if (!wanted_ || !ok_) return;
  ok_ = false;
  if (changed_) changed_();
}

bool HotKey::grab() {
  xcb_connection_t* c = conn_.get();
  const XcbKeySymbols syms(x_.xcb_key_symbols_alloc(c), XcbKeySymbolsFree{&x_});
  if (!syms) return false;
  std::vector<xcb_keycode_t> keys;
  if (const XcbPtr<xcb_keycode_t> found(x_.xcb_key_symbols_get_keycode(syms.get(), keysymW));
      found) {
    for (const xcb_keycode_t* k = found.get(); *k != XCB_NO_SYMBOL; ++k) keys.push_back(*k);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return false;

  // A grab matches the modifier state exactly, so the combination is grabbed
  // once for every state of the lock keys.
  std::vector<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK};
  const std::uint16_t numLock = numLockMask(x_, c, syms.get());
  if (numLock != 0 && (numLock & (combination | XCB_MOD_MASK_LOCK)) == 0) {
    locks.push_back(numLock);
    locks.push_back(numLock | XCB_MOD_MASK_LOCK);
  }

  std::vector<std::pair<Grab, xcb_void_cookie_t>> sent;
  for (const xcb_keycode_t key : keys) {
    for (const std::uint16_t lock : locks) {
      const Grab g{key, static_cast<std::uint16_t>(combination | lock)};
      sent.emplace_back(g, x_.xcb_grab_key_checked(c, 1, root_, g.modifiers, g.key,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
  }
  bool all = true;
  for (const auto& [g, cookie] : sent) {
    // BadAccess: another client holds this combination.
    if (const XcbPtr<xcb_generic_error_t> error(x_.xcb_request_check(c, cookie)); error) {
      all = false;
    } else {
      ref_.push_back(g);
    }
  }
  if (x_.xcb_connection_has_error(c)) {
    drop();
    return false;
  }
  if (!all) ungrab();  // half a shortcut would only work with some lock keys
  return all;
}

void HotKey::ungrab() {
  if (conn_ && !x_.xcb_connection_has_error(conn_.get())) {
    for (const Grab& g : ref_) x_.xcb_ungrab_key(conn_.get(), g.key, root_, g.modifiers);
    // Wait until the server has let go, so that the shortcut is free for
    // others once set() returns.
    const XcbPtr<xcb_get_input_focus_reply_t> done(
        x_.xcb_get_input_focus_reply(conn_.get(), x_.xcb_get_input_focus(conn_.get()), nullptr));
  }
  ref_.clear();
}

// Forgets a connection that failed; the server has let go of its grabs.
void HotKey::drop() {
  events_.reset();
  conn_.reset();
  ref_.clear();
  installed_ = false;
}

void HotKey::dispatch(bool readSocket) {
  if (!conn_) return;
  xcb_connection_t* c = conn_.get();
  bool remapped = false;
  for (;;) {
    const XcbPtr<xcb_generic_event_t> event(readSocket ? x_.xcb_poll_for_event(c)
                                                       : x_.xcb_poll_for_queued_event(c));
    if (!event) break;
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // The server repeats a held key as a release and a press with the
        // same timestamp; the shortcut fires once per real press.
        if (key->detail == lastReleaseKey_ && key->time == lastReleaseTime_) break;
        pressed();
        break;
      }
      case XCB_KEY_RELEASE: {
        const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
        lastReleaseKey_ = key->detail;
        lastReleaseTime_ = key->time;
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
        if (mapping->request != XCB_MAPPING_POINTER) remapped = true;
        break;
      }
      default: break;  // errors of unchecked requests (an ungrab) need no answer
    }
  }
  if (x_.xcb_connection_has_error(c)) {
    lost();
    return;
  }
  // W or NumLock may sit on other keys now: grab what the new mapping says.
  if (remapped && wanted_) {
    ungrab();
    ok_ = grab();
  }
}

void HotKey::pressed() {
  ++pending_;
  // Turning on a source of this loop fails only when memory runs out.
  if (deferred_) (void)sd_event_source_set_enabled(deferred_.get(), SD_EVENT_ONESHOT);
}

int HotKey::onReadable(sd_event_source*, int, std::uint32_t revents, void* self) {
  auto* hotKey = static_cast<HotKey*>(self);
  hotKey->dispatch(true);
  // A dead socket would wake the loop forever.
  if (hotKey->conn_ && (revents & (EPOLLERR | EPOLLHUP))) hotKey->lost();
  return 0;
}

int HotKey::onPrepare(sd_event_source*, void* self) {
  static_cast<HotKey*>(self)->dispatch(false);
  return 0;
}

int HotKey::onDeferred(sd_event_source*, void* self) {
  // Nothing of the HotKey is touched once an action runs: it may be gone.
  unsigned presses = std::exchange(static_cast<HotKey*>(self)->pending_, 0);
  while (presses-- > 0) {
    if (const auto call = action) call();
  }
  return 0;
}

}  // namespace kr
