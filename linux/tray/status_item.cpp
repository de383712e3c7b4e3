/*
 * Puts a status icon on the bus as an object that tray hosts read, and connects its menu and its
 * registration with the tray. The constructor exports the object and the menu, then takes over or
 * creates the registration. From then on show() stores the new look and tooltip and emits bare
 * signals, and hosts fetch the values through property getters that read the same Impl. Clicks
 * travel the other way, from bus methods or menu rows into the caller's handlers. Without a bus
 * the object only remembers what it is given.
 */
#include "linux/tray/status_item.h"

#include <utility>
#include <vector>

#include "artwork/status_glyph.h"
#include "base/log.h"
#include "linux/bus/bus.h"
#include "linux/tray/dbusmenu.h"
#include "linux/tray/sni_registration.h"

namespace kr {

namespace {

// The registration sends the watcher just a bus name, so hosts have to find the item at this
// standard path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both to export the menu and to answer the Menu property, so the two cannot drift apart.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// Writes the bitmaps as an array of (width, height, bytes). sd-bus calls return a negative errno
// on failure; once r is negative every later step is skipped and that first error is returned. An
// empty list still yields a valid empty array.
int appendPixmaps(sd_bus_message* m, const std::vector<AppIcon::Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const AppIcon::Pixmap& p : pixmaps) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    // The bitmaps are square: the one size goes out as width and as height.
    if (r >= 0) r = sd_bus_message_append(m, "ii", p.size, p.size);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// Members are destroyed in reverse order: registration, menu and slot go first, while the
// handlers, look and bitmaps that their callbacks read still exist. Keep those three last.
struct StatusItem::Impl {
  sd_bus* bus = nullptr;
  std::string iconThemePath;
  // Null when the drawing could not be loaded: hosts then have only the
  // themed icon to show.
  const AppIcon::Painting* painting = nullptr;
  Handlers handlers;
  // Also the starting point for show(): a first call with asleep changes nothing and sends no
  // NewIcon.
  Look look = Look::asleep;
  std::string tooltip;
  // The bitmaps of `look`, drawn when a host first asks for them.
  std::vector<AppIcon::Pixmap> pixmaps;
  // Kept apart from pixmaps.empty(), because an empty list is a valid result when there is no
  // painting.
  bool pixmapsDrawn = false;
  // Holds the exported object; stays empty if the export failed or there is no bus.
  BusSlot slot;
  std::unique_ptr<DbusMenu> menu;
  std::unique_ptr<SniRegistration> registration;

  // A signal that cannot go out (the bus closed) has no one to tell.
  void emit(const char* signal) {
    (void)sd_bus_emit_signal(bus, kItemPath, kInterface, signal, "");
  }

  // Draws at most once per look, however often hosts read. Two look changes between two reads cost
  // one drawing, that of the second look. The reference is good until the next redraw.
  const std::vector<AppIcon::Pixmap>& currentPixmaps() {
    if (!pixmapsDrawn) {
      pixmaps = painting ? AppIcon::pixmaps(*painting, look) : std::vector<AppIcon::Pixmap>{};
      pixmapsDrawn = true;
    }
    return pixmaps;
  }

  // userdata is the Impl given to sd_bus_add_object_vtable. It arrives unshifted because the
  // table's entries use offset 0.
  static Impl* self(void* userdata) { return static_cast<Impl*>(userdata); }

  // sd-bus copies the string into the message, so value need only live for the duration of this
  // call.
  static int text(sd_bus_message* reply, const char* value) {
    return sd_bus_message_append(reply, "s", value);
  }

  static int category(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return text(reply, "ApplicationStatus");
  }
  static int id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return text(reply, "org.kavunaruro.KavunaRuro");
  }
  static int title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return text(reply, "KavunaRuro");
  }
  static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return text(reply, "Active");
  }
  static int empty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return text(reply, "");
  }
  static int noPixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    // The 0 is the element count: an array with no bitmaps.
    return sd_bus_message_append(reply, "a(iiay)", 0);
  }
  static int windowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  static int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int menuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }
  static int iconName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
    return text(reply, AppIcon::symbolicIconName(self(userdata)->look).c_str());
  }
  static int themePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* userdata, sd_bus_error*) {
    return text(reply, self(userdata)->iconThemePath.c_str());
  }
  static int iconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    // The drawing may happen here, inside the host's read, and a GetAll triggers it as well.
    return appendPixmaps(reply, self(userdata)->currentPixmaps());
  }
  static int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    // The host draws the item's own icon beside the text.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    // Icon name and bitmap array, both empty. With the tooltip "On" the whole structure reads ("",
    // [], "On", ""): the text fills the title and the description stays empty.
    if (r >= 0) r = sd_bus_message_append(reply, "sa(iiay)", "", 0);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", self(userdata)->tooltip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Both activations toggle at once; the reply goes out first, since the
  // toggle redraws and may announce a new icon.
  static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // A copy, so the callable survives even if running it destroys this item. Nothing after the
    // call touches the Impl.
    const std::function<void()> toggle = self(userdata)->handlers.activate;
    const int r = sd_bus_reply_method_return(m, "");
    if (toggle) toggle();
    return r;
  }

  // The host shows the exported menu itself (ItemIsMenu); nothing to scroll.
  static int ignored(sd_bus_message* m, void*, sd_bus_error*) {
    // The empty reply lets the host's call complete successfully.
    return sd_bus_reply_method_return(m, "");
  }

  static const sd_bus_vtable vtable[];
};

// sd-bus keeps a pointer to this table, so it needs static storage. IconName, IconPixmap and
// ToolTip carry no flag: show() changes them and announces that with NewIcon and NewToolTip, not
// with PropertiesChanged. Activate and SecondaryActivate share one handler, which ignores the
// coordinates.
const sd_bus_vtable StatusItem::Impl::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &Impl::category, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &Impl::id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &Impl::title, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &Impl::status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &Impl::windowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", &Impl::themePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &Impl::iconName, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &Impl::iconPixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", &Impl::empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &Impl::noPixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", &Impl::empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &Impl::noPixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", &Impl::empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Impl::toolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &Impl::itemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &Impl::menuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD_WITH_NAMES("ContextMenu", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "",
                             &Impl::ignored, 0),
    SD_BUS_METHOD_WITH_NAMES("Activate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "",
                             &Impl::activate, 0),
    SD_BUS_METHOD_WITH_NAMES("SecondaryActivate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "",
                             &Impl::activate, 0),
    SD_BUS_METHOD_WITH_NAMES("Scroll", "is", SD_BUS_PARAM(delta) SD_BUS_PARAM(orientation), "", "",
                             &Impl::ignored, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL_WITH_NAMES("NewStatus", "s", SD_BUS_PARAM(status), 0),
    SD_BUS_VTABLE_END,
};

// painting is kept as a pointer and read at later draws, so it must outlive this object. A
// registration passed in is used as it stands: if it was made with Announce::later, announce()
// remains the caller's to call.
StatusItem::StatusItem(sd_bus* bus, std::string iconThemePath, const AppIcon::Painting* painting,
                       Handlers handlers, std::unique_ptr<SniRegistration> registration)
    : impl_(std::make_unique<Impl>()) {
  impl_->bus = bus;
  impl_->iconThemePath = std::move(iconThemePath);
  impl_->painting = painting;
  impl_->handlers = std::move(handlers);
  // Slot, menu and registration stay null, which is why the methods below test for them.
  if (!bus) return;

  sd_bus_slot* slot = nullptr;
  if (const int r =
          sd_bus_add_object_vtable(bus, &slot, kItemPath, kInterface, Impl::vtable, impl_.get());
      r < 0)
    log::warning(r, "cannot export the status item");
  else
    impl_->slot.reset(slot);

  // The lambdas may hold this raw pointer because the Impl stays at one heap address and owns the
  // menu that calls them.
  Impl* self = impl_.get();
  impl_->menu = std::make_unique<DbusMenu>(
      bus, kMenuPath, impl_->iconThemePath,
      DbusMenu::Handlers{
          .build =
              [self](bool fresh) {
                return self->handlers.state ? buildMenu(self->handlers.state(fresh))
                                            : std::vector<MenuEntry>{};
              },
          .chosen =
              [self](MenuAction action, std::int64_t tag) {
                if (self->handlers.chosen) self->handlers.chosen(action, tag);
              },
      });
  // The objects exist before a watcher can hear of them, or, when the
  // registration went out earlier, before the loop lets a watcher ask.
  impl_->registration =
      registration ? std::move(registration) : std::make_unique<SniRegistration>(bus);
}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
StatusItem::~StatusItem() = default;

// The menu takes its copy before the string is moved from; the other order would hand it a
// moved-from value.
void StatusItem::setIconThemePath(std::string iconThemePath) {
  if (impl_->menu) impl_->menu->setIconThemePath(iconThemePath);
  impl_->iconThemePath = std::move(iconThemePath);
}

// Look and tooltip are compared separately, so a call with the same look and a new text sends
// NewToolTip alone, and a repeated call sends nothing. Values are stored before the signal, ready
// for the host's next read.
void StatusItem::show(Look look, const std::string& tooltip) {
  if (look != impl_->look) {
    impl_->look = look;
    // Only marks the bitmaps stale; the next IconPixmap read redraws them.
    impl_->pixmapsDrawn = false;
    if (impl_->bus) impl_->emit("NewIcon");
  }
  if (tooltip != impl_->tooltip) {
    impl_->tooltip = tooltip;
    if (impl_->bus) impl_->emit("NewToolTip");
  }
}

// Leads back to handlers.state with fresh false.
void StatusItem::refreshMenu() {
  if (impl_->menu) impl_->menu->refresh();
}

bool StatusItem::registered() const {
  return impl_->registration && impl_->registration->registered();
}

// Without a registration, missing is dropped and never runs.
void StatusItem::whenNoTray(sd_event* loop, std::uint64_t usec, std::function<void()> missing) {
  if (impl_->registration) impl_->registration->whenNoWatcher(loop, usec, std::move(missing));
}

}  // namespace kr
