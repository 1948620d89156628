// UI Automation through COM. mingw-w64 has no usable UIAutomationClient.h, so the three
// interfaces used here are declared below from Microsoft's documentation: every slot up to
// the last one called, in vtable order; slots never called take no arguments of note.
#include "platform/win32/win32_support.h"

#include <oleauto.h>
#include <wrl/client.h>

namespace velmar::platform::win32 {

namespace {

using Microsoft::WRL::ComPtr;

// {ff48dba4-60ef-4201-aa87-54103eef594e}
constexpr CLSID clsid_cuiautomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
constexpr IID iid_iuiautomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

struct UiaElement;
struct UiaTreeWalker;

// COM objects end through Release, never through delete: like IUnknown itself, these
// interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUIAutomationElement, up to get_CurrentIsPassword.
struct UiaElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, UiaElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUnknown*, IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUnknown*, IUnknown*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedParent(UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* pid) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* password) = 0;
};

// IUIAutomationTreeWalker, up to GetParentElement.
struct UiaTreeWalker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParentElement(UiaElement* element, UiaElement** parent) = 0;
};

// IUIAutomation, up to get_ControlViewWalker.
struct UiaAutomation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(UiaElement*, UiaElement*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT pt, UiaElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUnknown*, UiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUnknown*, UiaTreeWalker**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(UiaTreeWalker** walker) = 0;
};
#pragma GCC diagnostic pop

UiaElement* element_of(ElementRef ref) { return reinterpret_cast<UiaElement*>(static_cast<std::uintptr_t>(ref)); }
ElementRef ref_of(UiaElement* element) { return static_cast<ElementRef>(reinterpret_cast<std::uintptr_t>(element)); }

class Win32AutomationClient final : public AutomationClient {
public:
    Win32AutomationClient(ComPtr<UiaAutomation> automation, ComPtr<UiaTreeWalker> walker)
        : automation_(std::move(automation)), walker_(std::move(walker)) {}

    ElementRef element_from_point(Point pt) override {
        UiaElement* element = nullptr;
        if (FAILED(automation_->ElementFromPoint(POINT{pt.x, pt.y}, &element))) return 0;
        return ref_of(element);
    }

    ElementRef control_view_parent(ElementRef element) override {
        if (!walker_ || element == 0) return 0;
        UiaElement* parent = nullptr;
        if (FAILED(walker_->GetParentElement(element_of(element), &parent))) return 0;
        return ref_of(parent);
    }

    std::optional<std::string> current_name(ElementRef element) override {
        if (element == 0) return std::nullopt;
        BSTR name = nullptr;
        if (FAILED(element_of(element)->get_CurrentName(&name))) return std::nullopt;
        std::string out;
        if (name != nullptr) {
            try {
                out = narrow({name, ::SysStringLen(name)});
            } catch (...) {
                ::SysFreeString(name);
                throw;
            }
            ::SysFreeString(name);
        }
        return out;
    }

    std::optional<int> current_control_type(ElementRef element) override {
        int type = 0;
        if (element == 0 || FAILED(element_of(element)->get_CurrentControlType(&type))) return std::nullopt;
        return type;
    }

    std::optional<bool> current_is_password(ElementRef element) override {
        BOOL password = FALSE;
        if (element == 0 || FAILED(element_of(element)->get_CurrentIsPassword(&password))) return std::nullopt;
        return password != FALSE;
    }

    void release(ElementRef element) override {
        if (element != 0) element_of(element)->Release();
    }

private:
    ComPtr<UiaAutomation> automation_;
    ComPtr<UiaTreeWalker> walker_;
};

class Win32Automation final : public AutomationApi {
public:
    ComJoin co_initialize() override {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (hr == S_OK || hr == S_FALSE) return {true, true};
        if (hr == RPC_E_CHANGED_MODE) return {true, false};
        return {};
    }

    void co_uninitialize() override { ::CoUninitialize(); }

    std::unique_ptr<AutomationClient> create_client() override {
        ComPtr<UiaAutomation> automation;
        if (FAILED(::CoCreateInstance(clsid_cuiautomation, nullptr, CLSCTX_INPROC_SERVER, iid_iuiautomation,
                                      reinterpret_cast<void**>(automation.GetAddressOf()))) ||
            !automation)
            return nullptr;
        ComPtr<UiaTreeWalker> walker;
        if (FAILED(automation->get_ControlViewWalker(walker.GetAddressOf()))) walker.Reset();
        return std::make_unique<Win32AutomationClient>(std::move(automation), std::move(walker));
    }
};

}  // namespace

std::shared_ptr<AutomationApi> make_automation() { return std::make_shared<Win32Automation>(); }

}  // namespace velmar::platform::win32
