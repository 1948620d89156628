#pragma once
// A small UI Automation client for the click labelling: the element under a screen
// point, its parents in the control view, their current names and control types.
// The COM calls themselves live in the platform layer; this class keeps the rules
// on top of them: which calls count as success, what is released when, and that
// every failure gives an empty result (no element, "" for texts).
//
// A client belongs to the thread that called setup(): COM is joined there
// apartment-threaded, and every call, every element and teardown() stay on it.

#include "platform/platform.h"

#include <QString>

#include <array>
#include <memory>
#include <string_view>

namespace velmar {

// The COM facts the Windows backend's client is built on: CoInitializeEx and
// CoCreateInstance arguments, the identifiers of CUIAutomation / IUIAutomation,
// and the function-table slots (counted from 0) of the methods it calls. Kept
// here as the reference for that backend; nothing above the platform layer calls
// through them.
namespace com {
inline constexpr int COINIT_APARTMENTTHREADED = 2;
inline constexpr int CLSCTX_INPROC_SERVER = 1;
inline constexpr int RPC_E_CHANGED_MODE = -2147417850;  // 0x80010106
inline constexpr std::string_view CLSID_CUIAutomation = "{FF48DBA4-60EF-4201-AA87-54103EEF594E}";
inline constexpr std::string_view IID_IUIAutomation = "{30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}";
inline constexpr int RELEASE = 2;                    // IUnknown::Release
inline constexpr int ELEMENT_FROM_HANDLE = 6;        // IUIAutomation::ElementFromHandle
inline constexpr int ELEMENT_FROM_POINT = 7;         // IUIAutomation::ElementFromPoint
inline constexpr int GET_CONTROL_VIEW_WALKER = 14;   // IUIAutomation::get_ControlViewWalker
inline constexpr int GET_PARENT_ELEMENT = 3;         // IUIAutomationTreeWalker::GetParentElement
inline constexpr int GET_CURRENT_PROCESS_ID = 20;    // IUIAutomationElement::get_CurrentProcessId
inline constexpr int GET_CURRENT_CONTROL_TYPE = 21;  // IUIAutomationElement::get_CurrentControlType
inline constexpr int GET_CURRENT_NAME = 23;          // IUIAutomationElement::get_CurrentName
inline constexpr int GET_CURRENT_CLASS_NAME = 30;    // IUIAutomationElement::get_CurrentClassName
inline constexpr int GET_CURRENT_IS_PASSWORD = 35;   // IUIAutomationElement::get_CurrentIsPassword
}  // namespace com

struct ControlType {
    int id;
    std::string_view text;
};

// UI Automation control-type ids and the type words of click labels, in id order.
inline constexpr std::array<ControlType, 41> CONTROL_TYPES{{
    {50000, "Button"},      {50001, "Calendar"},    {50002, "CheckBox"},  {50003, "ComboBox"},
    {50004, "Edit"},        {50005, "Hyperlink"},   {50006, "Image"},     {50007, "ListItem"},
    {50008, "List"},        {50009, "Menu"},        {50010, "MenuBar"},   {50011, "MenuItem"},
    {50012, "ProgressBar"}, {50013, "RadioButton"}, {50014, "ScrollBar"}, {50015, "Slider"},
    {50016, "Spinner"},     {50017, "StatusBar"},   {50018, "Tab"},       {50019, "TabItem"},
    {50020, "Text"},        {50021, "ToolBar"},     {50022, "ToolTip"},   {50023, "Tree"},
    {50024, "TreeItem"},    {50025, "Custom"},      {50026, "Group"},     {50027, "Thumb"},
    {50028, "DataGrid"},    {50029, "DataItem"},    {50030, "Document"},  {50031, "SplitButton"},
    {50032, "Window"},      {50033, "Pane"},        {50034, "Header"},    {50035, "HeaderItem"},
    {50036, "Table"},       {50037, "TitleBar"},    {50038, "Separator"}, {50039, "SemanticZoom"},
    {50040, "AppBar"},
}};

class UiaClient {
public:
    using Element = platform::ElementRef;  // 0 = no element

    // `api` is the automation capability to use; none: the installed backend's,
    // taken at setup(). Makes no platform call.
    explicit UiaClient(std::shared_ptr<platform::AutomationApi> api = {});
    // Tears down what is still held (on the owning thread, like every other call).
    ~UiaClient();
    UiaClient(const UiaClient&) = delete;
    UiaClient& operator=(const UiaClient&) = delete;

    // Joins COM on the calling thread and creates the automation object. True when
    // UI Automation is ready. On false nothing is held and no CoUninitialize is owed.
    // A second call on a ready client changes nothing and answers true.
    bool setup();
    bool ready() const { return automation_ != nullptr; }

    // The element at a screen point; 0 before setup, after teardown and on failure.
    // With a press's `moment` (MouseEvent::moment), within the window that was there
    // at the press. Every element handed out belongs to the caller, who gives it back
    // with release().
    Element element_from_point(int x, int y, std::uint64_t moment = 0);
    // The element's parent in the control view; 0 at the root, without a walker and
    // on failure. `element` stays the caller's.
    Element parent(Element element);
    // Current name up to its first NUL; "" on failure or when there is none.
    QString name(Element element) const;
    // Type word from CONTROL_TYPES; "" for an unknown id or on failure.
    QString control_type_name(Element element) const;
    // Whether the element is a password field; false on failure.
    bool is_password(Element element) const;
    // Gives back the caller's reference; 0 does nothing.
    void release(Element element);

    // Releases the automation object (and its walker) and gives COM back when this
    // client joined it. Any number of calls.
    void teardown();

private:
    void uninitialise();

    std::shared_ptr<platform::AutomationApi> api_;
    std::unique_ptr<platform::AutomationClient> automation_;
    bool owns_com_ = false;
};

}  // namespace velmar
