#include "platform/x11/x11_history.h"

#include "platform/x11/x11_connection.h"

#include <xcb/shape.h>

namespace velmar::platform::x11 {

std::optional<Stack> read_stack(xcb_connection_t* conn, xcb_window_t root) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
    std::vector<xcb_get_geometry_cookie_t> geo_cookies;
    for (int i = 0; i < n; ++i) {
        attr_cookies.push_back(xcb_get_window_attributes(conn, kids[i]));
        geo_cookies.push_back(xcb_get_geometry(conn, kids[i]));
    }
    Stack out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(conn, attr_cookies[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn, geo_cookies[i], nullptr));
        if (!attrs || !geo) continue;
        const int border = geo->border_width;
        out.push_back({.window = kids[i],
                       .rect = {geo->x, geo->y, geo->x + geo->width + 2 * border, geo->y + geo->height + 2 * border},
                       .border = border,
                       .mapped = attrs->map_state != XCB_MAP_STATE_UNMAPPED,
                       .override_redirect = attrs->override_redirect != 0,
                       .input_only_known = true,
                       .input_only = attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY});
    }
    return out;
}

namespace {

bool holds(const xcb_shape_get_rectangles_reply_t& region, int x, int y) {
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(&region);
    const int n = xcb_shape_get_rectangles_rectangles_length(&region);
    for (int i = 0; i < n; ++i)
        if (x >= r[i].x && y >= r[i].y && x < r[i].x + r[i].width && y < r[i].y + r[i].height) return true;
    return false;
}

// Whether a shape lets the press at `x`, `y` (from the window's origin) through. For
// an unshaped window the server answers with the window's box as it is now; then the
// rectangle it had at the press decides alone.
bool lets_through(const xcb_shape_get_rectangles_reply_t* region, const xcb_get_geometry_reply_t* now, int x, int y) {
    if (region == nullptr || now == nullptr) return false;  // gone since: it took the press
    const int b = now->border_width;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(region);
    if (xcb_shape_get_rectangles_rectangles_length(region) == 1 && r->x == -b && r->y == -b &&
        r->width == now->width + 2 * b && r->height == now->height + 2 * b)
        return false;
    return !holds(*region, x, y);
}

}  // namespace

const StackEntry* stack_entry_at(const Stack& stack, Point pt, xcb_connection_t* conn) {
    const xcb_query_extension_reply_t* shape_ext = xcb_get_extension_data(conn, &xcb_shape_id);
    const bool shapes = shape_ext != nullptr && shape_ext->present;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Rect& r = it->rect;
        if (!it->mapped || pt.x < r.left || pt.y < r.top || pt.x >= r.right || pt.y >= r.bottom) continue;
        if (it->input_only_known && it->input_only) continue;
        // A window's class never changes, and its shape seldom: what is not known is asked
        // now, in one round trip. One that is gone counts as shown, as it stood.
        const xcb_window_t w = it->window;
        std::optional<xcb_get_window_attributes_cookie_t> attr_cookie;
        if (!it->input_only_known) attr_cookie = xcb_get_window_attributes(conn, w);
        std::optional<xcb_get_geometry_cookie_t> geo_cookie;
        xcb_shape_get_rectangles_cookie_t input_cookie{}, bounding_cookie{};
        if (shapes) {
            geo_cookie = xcb_get_geometry(conn, w);
            input_cookie = xcb_shape_get_rectangles(conn, w, XCB_SHAPE_SK_INPUT);
            bounding_cookie = xcb_shape_get_rectangles(conn, w, XCB_SHAPE_SK_BOUNDING);
        }
        bool passed = false;
        if (attr_cookie) {
            Reply<xcb_get_window_attributes_reply_t> attrs(
                xcb_get_window_attributes_reply(conn, *attr_cookie, nullptr));
            passed = attrs && attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        }
        if (geo_cookie) {
            Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn, *geo_cookie, nullptr));
            Reply<xcb_shape_get_rectangles_reply_t> input(xcb_shape_get_rectangles_reply(conn, input_cookie, nullptr));
            Reply<xcb_shape_get_rectangles_reply_t> bounding(
                xcb_shape_get_rectangles_reply(conn, bounding_cookie, nullptr));
            const int x = pt.x - r.left - it->border;
            const int y = pt.y - r.top - it->border;
            passed = passed || lets_through(input.get(), geo.get(), x, y) ||
                     lets_through(bounding.get(), geo.get(), x, y);
        }
        if (!passed) return &*it;
    }
    return nullptr;
}

std::uint64_t PressHistory::keep(std::shared_ptr<const Stack> stack) {
    std::lock_guard lock(mutex_);
    kept_.emplace_back(++last_, std::move(stack));
    if (kept_.size() > KEPT) kept_.pop_front();
    return last_;
}

std::shared_ptr<const Stack> PressHistory::at(std::uint64_t moment) const {
    std::lock_guard lock(mutex_);
    if (moment == 0 || kept_.empty() || moment < kept_.front().first || moment > last_) return nullptr;
    return kept_[moment - kept_.front().first].second;
}

std::shared_ptr<const Stack> PressHistory::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void PressHistory::set_now(const void* follower, std::shared_ptr<const Stack> stack) {
    std::lock_guard lock(mutex_);
    if (!stack && follower != follower_) return;
    follower_ = stack ? follower : nullptr;
    now_ = std::move(stack);
}

}  // namespace velmar::platform::x11
