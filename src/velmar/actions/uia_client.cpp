#include "velmar/actions/uia_client.h"

#include <utility>

namespace velmar {

UiaClient::UiaClient(std::shared_ptr<platform::AutomationApi> api) : api_(std::move(api)) {}

UiaClient::~UiaClient() {
    try {
        teardown();
    } catch (...) {
        // A destructor gives nothing back to report to.
    }
}

bool UiaClient::setup() {
    if (automation_) return true;
    if (!api_) api_ = platform::installed().automation;
    if (!api_) return false;
    const auto join = api_->co_initialize();
    if (!join.joined) return false;
    // S_OK and S_FALSE owe one CoUninitialize; RPC_E_CHANGED_MODE (a multithreaded
    // apartment already on this thread) owes nothing and the client goes on in it.
    owns_com_ = join.must_uninitialize;
    try {
        automation_ = api_->create_client();
    } catch (...) {
        uninitialise();
        throw;
    }
    if (!automation_) {
        uninitialise();
        return false;
    }
    return true;
}

UiaClient::Element UiaClient::element_from_point(int x, int y, std::uint64_t moment) {
    if (!automation_) return 0;
    if (moment == 0) return automation_->element_from_point({x, y});
    return automation_->element_from_point_at({x, y}, moment);
}

UiaClient::Element UiaClient::parent(Element element) {
    if (!automation_ || element == 0) return 0;
    return automation_->control_view_parent(element);
}

QString UiaClient::name(Element element) const {
    if (!automation_ || element == 0) return {};
    const auto text = automation_->current_name(element);
    if (!text) return {};
    // A name is read as a C string: anything after an embedded NUL is not part of it.
    return QString::fromStdString(text->substr(0, text->find('\0')));
}

QString UiaClient::control_type_name(Element element) const {
    if (!automation_ || element == 0) return {};
    const auto id = automation_->current_control_type(element);
    if (!id || *id == 0) return {};
    for (const ControlType& t : CONTROL_TYPES)
        if (t.id == *id) return QString::fromLatin1(t.text.data(), static_cast<qsizetype>(t.text.size()));
    return {};
}

bool UiaClient::is_password(Element element) const {
    if (!automation_ || element == 0) return false;
    return automation_->current_is_password(element).value_or(false);
}

void UiaClient::release(Element element) {
    if (!automation_ || element == 0) return;
    automation_->release(element);
}

void UiaClient::teardown() {
    // The automation object (and its walker) goes before COM is given back.
    automation_.reset();
    uninitialise();
}

void UiaClient::uninitialise() {
    if (!owns_com_) return;
    owns_com_ = false;
    api_->co_uninitialize();
}

}  // namespace velmar
