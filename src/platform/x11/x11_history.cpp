#include "platform/x11/x11_history.h"

#include "platform/x11/x11_connection.h"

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
        if (!attrs || !geo || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        const int border = 2 * geo->border_width;
        out.push_back({kids[i],
                       {geo->x, geo->y, geo->x + geo->width + border, geo->y + geo->height + border},
                       attrs->map_state != XCB_MAP_STATE_UNMAPPED,
                       attrs->override_redirect != 0});
    }
    return out;
}

const StackEntry* stack_entry_at(const Stack& stack, Point pt, xcb_connection_t* conn) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Rect& r = it->rect;
        if (!it->mapped || pt.x < r.left || pt.y < r.top || pt.x >= r.right || pt.y >= r.bottom) continue;
        if (!it->input_only_known) {
            // A window's class never changes; one that is gone counts as shown.
            Reply<xcb_get_window_attributes_reply_t> attrs(
                xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, it->window), nullptr));
            if (attrs && attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        }
        return &*it;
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

}  // namespace velmar::platform::x11
