/*
 * Keeps pop-up windows as records in a map under one mutex, with the registered classes beside
 * them. A class has to be registered before a window of it can be created, and the handle returned
 * then keys each later call. Destroying a window only marks its record, so tests can still read
 * what happened to it, while class_for() stops handing out its callbacks. The test entry points
 * paint(), mouse(), click() and fire_timer() copy the class under the lock and run its callback
 * after the lock is released, so a callback may call back into this object.
 */
#include "platform/fake/memory_popup_windows.h"

#include <algorithm>

namespace qv::platform {

Status MemoryPopupWindows::register_class(const PopupClass& cls) {
    std::lock_guard l(m_);
    classes_.try_emplace(cls.name, cls);  // a second registration of a name is refused, silently
    return ok_status();
}

// The checks run in order: a failure armed by fail_next_create() comes first and is used up even
// if the class is unknown, then the class must be registered. Neither failure uses up a handle. A
// new window sits at (0, 0) and is hidden until show_no_activate().
Result<WindowHandle> MemoryPopupWindows::create_popup_window(std::string_view class_name, std::string_view title,
                                                            std::int32_t width, std::int32_t height) {
    std::lock_guard l(m_);
    if (fail_next_create_) {
        // The error takes its text before reset() destroys the string it comes from.
        Error e(*fail_next_create_);
        fail_next_create_.reset();
        return e;
    }
    if (!classes_.count(std::string(class_name))) return Error("Cannot find window class.");
    WindowHandle h = next_handle_;
    // Handles are never reused, so a handle kept after destroy_window() cannot come to mean a
    // newer window. The first three are 0x1000, 0x1010 and 0x1020.
    next_handle_ += 0x10;
    WindowRecord r;
    r.class_name = std::string(class_name);
    r.title = std::string(title);
    r.rect = Rect{0, 0, width, height};
    windows_[h] = r;
    return h;
}

Status MemoryPopupWindows::set_alpha(WindowHandle window, std::uint8_t alpha) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return Error("Invalid window handle.");
    it->second.alpha = alpha;
    return ok_status();
}

// Counts each successful placement, even one with an unchanged rectangle, so tests can tell
// repeated placing from a single one.
Status MemoryPopupWindows::place_topmost(WindowHandle window, Rect outer) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return Error("Invalid window handle.");
    it->second.rect = outer;
    ++it->second.place_calls;
    return ok_status();
}

void MemoryPopupWindows::show_no_activate(WindowHandle window) {
    std::lock_guard l(m_);
    if (auto it = windows_.find(window); it != windows_.end() && !it->second.destroyed) it->second.visible = true;
}

void MemoryPopupWindows::hide(WindowHandle window) {
    std::lock_guard l(m_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.visible = false;
}

bool MemoryPopupWindows::is_visible(WindowHandle window) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    return it != windows_.end() && !it->second.destroyed && it->second.visible;
}

Result<Rect> MemoryPopupWindows::window_rect(WindowHandle window) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return Error("Invalid window handle.");
    return it->second.rect;
}

// Only counts the request; nothing is painted until a test calls paint().
void MemoryPopupWindows::invalidate(WindowHandle window) {
    std::lock_guard l(m_);
    if (auto it = windows_.find(window); it != windows_.end()) ++it->second.invalidations;
}

void MemoryPopupWindows::track_mouse_leave(WindowHandle window) {
    std::lock_guard l(m_);
    if (auto it = windows_.find(window); it != windows_.end()) {
        it->second.tracking_leave = true;
        ++it->second.leave_requests;
    }
}

// Setting an id that is already present replaces its period, so a window has at most one timer per
// id. No clock runs here: the callback comes only from fire_timer().
Status MemoryPopupWindows::set_timer(WindowHandle window, unsigned timer_id, unsigned period_ms) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return Error("Invalid window handle.");
    it->second.timers[timer_id] = period_ms;
    return ok_status();
}

void MemoryPopupWindows::kill_timer(WindowHandle window, unsigned timer_id) {
    std::lock_guard l(m_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.timers.erase(timer_id);
}

// The record stays in the map with its counters, title and rectangle, so record() still finds it.
// A second destroy of the same handle is an error, as for an unknown handle.
Status MemoryPopupWindows::destroy_window(WindowHandle window) {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return Error("Invalid window handle.");
    it->second.destroyed = true;
    it->second.visible = false;
    it->second.timers.clear();
    return ok_status();
}

Result<IconHandle> MemoryPopupWindows::create_icon(std::int32_t width, std::int32_t height,
                                                  const std::vector<std::uint8_t>& bgra) {
    std::lock_guard l(m_);
    // The sign checks come first because a negative size would turn into a huge unsigned number in
    // the product. A 16 by 16 icon needs exactly 16 * 16 * 4 = 1024 bytes.
    if (width <= 0 || height <= 0 || bgra.size() != static_cast<std::size_t>(width) * height * 4) {
        return Error("The parameter is incorrect.");
    }
    icons_.push_back(bgra);
    // The handle is 0x9000 plus the icon's 1-based position, so handle 0x9001 belongs to
    // icons()[0].
    return static_cast<IconHandle>(0x9000 + icons_.size());
}

std::optional<bool> MemoryPopupWindows::uxtheme_should_apps_use_dark_mode() {
    std::lock_guard l(m_);
    return uxtheme_dark_;
}

// Unlike window_rect() and is_visible(), this also answers for a destroyed window. The result is a
// copy, so later changes do not show in it.
std::optional<MemoryPopupWindows::WindowRecord> MemoryPopupWindows::record(WindowHandle window) const {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

// The map is ordered by handle and handles only grow, so the windows come out in the order they
// were created.
std::vector<WindowHandle> MemoryPopupWindows::windows_of_class(std::string_view class_name) const {
    std::lock_guard l(m_);
    std::vector<WindowHandle> out;
    for (const auto& [h, r] : windows_) {
        if (r.class_name == class_name && !r.destroyed) out.push_back(h);
    }
    return out;
}

bool MemoryPopupWindows::class_registered(std::string_view class_name) const {
    std::lock_guard l(m_);
    return classes_.count(std::string(class_name)) != 0;
}

std::optional<PopupClass> MemoryPopupWindows::registered_class(std::string_view class_name) const {
    std::lock_guard l(m_);
    auto it = classes_.find(std::string(class_name));
    if (it == classes_.end()) return std::nullopt;
    return it->second;
}

// Returns a copy so that the caller can run a callback without holding the lock. An unknown or
// destroyed window gives a default PopupClass, and the callers test each callback before calling
// it.
PopupClass MemoryPopupWindows::class_for(WindowHandle window) const {
    std::lock_guard l(m_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.destroyed) return {};
    auto c = classes_.find(it->second.class_name);
    return c == classes_.end() ? PopupClass{} : c->second;
}

// Gives the height in pixels: the number of lines times kLineHeight. It touches no member state
// and takes no lock, so a paint callback can use it freely. Empty text counts as one line (16),
// and a trailing line feed adds an empty line, so "a\n" gives 32.
std::int32_t MemoryPopupWindows::measure(std::string_view text, Rect bounds, unsigned format) {
    // The subtraction is done in 64 bits so that extreme bounds cannot overflow. At least one
    // character fits per line, even when the bounds are empty or inverted, which keeps the
    // word-breaking loop below moving forward.
    const std::int64_t per_line = std::max<std::int64_t>(1, (std::int64_t{bounds.right} - bounds.left) / kCharWidth);
    const bool wrap = (format & text_format::kWordBreak) != 0;
    std::int64_t lines = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::int64_t chars = 0;
        // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped, so a two-byte letter counts once.
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80 ? 1 : 0;
        if (!wrap || chars <= per_line) {
            ++lines;
        } else {
            // Greedy wrapping at spaces; a word longer than a line is broken.
            std::int64_t col = 0;
            std::int64_t line_count = 1;
            std::size_t i = 0;
            while (i < line.size()) {
                std::size_t sp = line.find(' ', i);
                std::string_view word = line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
                std::int64_t w = 0;
                for (unsigned char c : word) w += (c & 0xC0) != 0x80 ? 1 : 0;
                if (col > 0 && col + 1 + w > per_line) {
                    ++line_count;
                    col = 0;
                }
                // The space before a word takes a column only when something already stands on the
                // line.
                if (col > 0) ++col;
                // With 10 per line, a word of 25 leaves 15, then 5, adding two lines; the next
                // word continues after column 5. A word of exactly 10 is not broken.
                while (w > per_line) {
                    w -= per_line - col;
                    ++line_count;
                    col = 0;
                }
                col += w;
                if (sp == std::string_view::npos) break;
                i = sp + 1;
            }
            lines += line_count;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // The cap is applied in 64 bits, before narrowing, so a huge text cannot overflow the result.
    return static_cast<std::int32_t>(std::min<std::int64_t>(lines * kLineHeight, 1'000'000));
}

namespace {
class MemoryPaintSurface final : public PaintSurface {
public:
    std::int32_t measure_text(const FontSpec&, std::string_view text, Rect bounds, unsigned format) override {
        return MemoryPopupWindows::measure(text, bounds, format);
    }
};
}  // namespace

DrawList MemoryPopupWindows::paint(WindowHandle window) {
    PopupClass cls = class_for(window);
    MemoryPaintSurface surface;
    if (cls.paint) cls.paint(window, surface);
    // The commands are a member of a local object, which a plain return would copy, hence the
    // explicit move.
    return std::move(surface.commands);
}

// Neither visibility nor the window's rectangle is checked, so a test can send events to a hidden
// window or to points outside it.
void MemoryPopupWindows::mouse(WindowHandle window, MouseEvent event) {
    PopupClass cls = class_for(window);
    if (cls.mouse) cls.mouse(window, event);
}

// Each half looks the class up again, so if the button-down callback destroys the window, the
// button-up is dropped.
void MemoryPopupWindows::click(WindowHandle window, std::int32_t x, std::int32_t y) {
    mouse(window, MouseEvent{MouseAction::LeftDown, x, y});
    mouse(window, MouseEvent{MouseAction::LeftUp, x, y});
}

// The id is not looked up in the window's timers; a test that cares whether the timer is set has
// to check record().
void MemoryPopupWindows::fire_timer(WindowHandle window, unsigned timer_id) {
    PopupClass cls = class_for(window);
    if (cls.timer) cls.timer(window, timer_id);
}

void MemoryPopupWindows::set_uxtheme_dark_mode(std::optional<bool> dark) {
    std::lock_guard l(m_);
    uxtheme_dark_ = dark;
}

void MemoryPopupWindows::fail_next_create(std::string error) {
    std::lock_guard l(m_);
    fail_next_create_ = std::move(error);
}

std::vector<std::vector<std::uint8_t>> MemoryPopupWindows::icons() const {
    std::lock_guard l(m_);
    return icons_;
}

}  // namespace qv::platform
