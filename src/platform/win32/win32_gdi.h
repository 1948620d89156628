#pragma once
// Owners of GDI handles, so that every path releases them, in reverse order of making.

#include "platform/win32/win32_support.h"

namespace velmar::platform::win32 {

// GetWindowDC / GetDC result, released with ReleaseDC.
class WindowDc {
public:
    WindowDc(HWND hwnd, HDC dc) : hwnd_(hwnd), dc_(dc) {}
    ~WindowDc() { reset(); }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }
    void reset() {
        if (dc_ != nullptr) ::ReleaseDC(hwnd_, dc_);
        dc_ = nullptr;
    }

private:
    HWND hwnd_;
    HDC dc_;
};

// CreateCompatibleDC result, deleted with DeleteDC.
class MemoryDc {
public:
    explicit MemoryDc(HDC dc) : dc_(dc) {}
    ~MemoryDc() { reset(); }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }
    void reset() {
        if (dc_ != nullptr) ::DeleteDC(dc_);
        dc_ = nullptr;
    }

private:
    HDC dc_;
};

// A bitmap (or other GDI object), deleted with DeleteObject.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ object = nullptr) : object_(object) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    HGDIOBJ get() const { return object_; }
    HBITMAP bitmap() const { return static_cast<HBITMAP>(object_); }
    void reset() {
        if (object_ != nullptr) ::DeleteObject(object_);
        object_ = nullptr;
    }

private:
    HGDIOBJ object_;
};

// SelectObject into a context, undone by selecting the previous object back.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() { reset(); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    bool ok() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }
    void reset() {
        if (ok()) ::SelectObject(dc_, previous_);
        previous_ = nullptr;
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A top-down 32-bit DIB header of the given size.
inline BITMAPINFO top_down_32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// width * height * 4, refusing sizes no bitmap can have.
inline std::size_t pixel_bytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace velmar::platform::win32
