#!/usr/bin/python3
# A small GTK 3 program for the AT-SPI tests: a window with a menu bar ("File": "Open",
# "Save"), an "Enabled" check box, a tree with a header ("Setting", "Value") and rows,
# and a row of "Start", "Stop" and "Reset" buttons beside a password field whose
# accessible name repeats its content ("hunter2-secret").
# Once the window is on screen it prints, one a line, "<what> x y" in screen
# coordinates for "check", "file" (the menu-bar entry), "header" (the "Setting" column
# header), "row" (the "Speed" cell), "start", "stop", "reset", "password", "combo" (a combo
# box showing "Low", at the window's lower edge) and "label" (a selectable label
# "Ready"), then "ready". When the "File" menu opens it prints "open x y" (the centre of
# "Open"); whenever the combo's list shows, "low x y", "medium x y", "high x y", "full
# x y" and "max x y" (it hangs below the window). A line "popup" on its standard input opens a
# context menu ("Cut", "Paste") over the check box and prints "paste x y" once it shows;
# a line "close" closes the open menus, and "reset" shows "Low" in the combo again (and
# prints "reset 0 0").
# Started with "--menu-below", it opens that context menu at once, hanging from the
# window's lower edge well below the window.
# It stays until it is ended.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(what, x, y):
    print(f"{what} {int(x)} {int(y)}", flush=True)


def centre_of(widget, dx=None, dy=None):
    """The centre of `widget` (or the point dx, dy in it) on the screen."""
    top = widget.get_toplevel()
    alloc = widget.get_allocation()
    x, y = widget.translate_coordinates(top, alloc.width // 2 if dx is None else dx,
                                        alloc.height // 2 if dy is None else dy)
    _, ox, oy = top.get_window().get_origin()
    return ox + x, oy + y


window = Gtk.Window(title="Velmar GTK test")
window.set_default_size(480, 320)
window.set_resizable(False)
window.move(660, 90)
window.connect("destroy", Gtk.main_quit)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
window.add(box)

bar = Gtk.MenuBar()
file_item = Gtk.MenuItem(label="File")
file_menu = Gtk.Menu()
open_item = Gtk.MenuItem(label="Open")
file_menu.append(open_item)
file_menu.append(Gtk.MenuItem(label="Save"))
file_item.set_submenu(file_menu)
bar.append(file_item)
box.pack_start(bar, False, False, 0)

check = Gtk.CheckButton(label="Enabled")
box.pack_start(check, False, False, 0)

store = Gtk.TreeStore(str, str)
speed = store.append(None, ["Speed", "100"])
store.append(None, ["Mode", "Auto"])
tree = Gtk.TreeView(model=store)
for i, title in enumerate(["Setting", "Value"]):
    tree.append_column(Gtk.TreeViewColumn(title, Gtk.CellRendererText(), text=i))
tree.set_size_request(400, 200)
box.pack_start(tree, True, True, 0)

buttons = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=4)
named = {}
for title in ["Start", "Stop", "Reset"]:
    named[title.lower()] = Gtk.Button(label=title)
    buttons.pack_start(named[title.lower()], False, False, 0)
password = Gtk.Entry()
password.set_visibility(False)
password.set_text("hunter2-secret")
password.get_accessible().set_name("hunter2-secret")
buttons.pack_start(password, True, True, 0)
named["password"] = password
box.pack_start(buttons, False, False, 0)

bottom = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=8)
combo = Gtk.ComboBoxText()
for level in ["Low", "Medium", "High", "Full", "Max"]:
    combo.append_text(level)
combo.set_active(0)
bottom.pack_start(combo, False, False, 0)
label = Gtk.Label(label="Ready")
label.set_selectable(True)
bottom.pack_start(label, False, False, 0)
box.pack_start(bottom, False, False, 0)


def report_list(*_):
    if not combo.get_property("popup-shown"):
        return

    def later():
        # The list is a menu in a popup window of its own.
        for top in Gtk.Window.list_toplevels():
            if top.get_window_type() != Gtk.WindowType.POPUP or not top.get_visible():
                continue
            menu = top.get_child()
            if not isinstance(menu, Gtk.Menu):
                continue
            # Its items show the model's rows in order (each through a cell view).
            items = [i for i in menu.get_children() if isinstance(i, Gtk.MenuItem)]
            if len(items) != 5:
                continue
            for item, name in zip(items, ["low", "medium", "high", "full", "max"]):
                say(name, *centre_of(item))
        return False

    GLib.timeout_add(50, later)


combo.connect("notify::popup-shown", report_list)

context = Gtk.Menu()
context.append(Gtk.MenuItem(label="Cut"))
paste_item = Gtk.MenuItem(label="Paste")
context.append(paste_item)
context.show_all()
context.attach_to_widget(window, None)


def report_menu(item, what):
    def later():
        say(what, *centre_of(item))
        return False

    GLib.timeout_add(50, later)


file_menu.connect("map", lambda *_: report_menu(open_item, "open"))
context.connect("map", lambda *_: report_menu(paste_item, "paste"))


def popup_at(widget, x, y):
    x, y = widget.translate_coordinates(window, x, y)
    rect = Gdk.Rectangle()
    rect.x, rect.y, rect.width, rect.height = x, y, 1, 1
    context.popup_at_rect(window.get_window(), rect, Gdk.Gravity.NORTH_WEST, Gdk.Gravity.NORTH_WEST, None)


def ready():
    if not window.get_window() or not tree.get_bin_window():
        return True
    if "--menu-below" in sys.argv[1:]:
        popup_at(window, 40, window.get_allocated_height() - 8)
        return False
    say("check", *centre_of(check))
    say("file", *centre_of(file_item))
    column = tree.get_column(0)
    say("header", *centre_of(column.get_button()))
    cell = tree.get_cell_area(store.get_path(speed), column)
    wx, wy = tree.convert_bin_window_to_widget_coords(cell.x + cell.width // 2, cell.y + cell.height // 2)
    say("row", *centre_of(tree, wx, wy))
    for what, widget in named.items():
        say(what, *centre_of(widget))
    say("combo", *centre_of(combo))
    say("label", *centre_of(label, 10))
    print("ready", flush=True)
    return False


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    command = line.strip()
    if command == "popup":
        popup_at(check, 4, -6)
    elif command == "reset":
        combo.set_active(0)
        say("reset", 0, 0)
    elif command == "close":
        context.popdown()
        file_menu.popdown()
        bar.deactivate()
    return True


window.show_all()
window.connect("map-event", lambda *_: GLib.timeout_add(100, ready) and False)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
