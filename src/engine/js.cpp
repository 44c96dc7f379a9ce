#include "engine/js.h"

namespace dovel_engine::js {

namespace {

template <class T>
void extend(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void JsOutput::append(const JsOutput& other) {
    extend(alerts, other.alerts);
    extend(console, other.console);
    extend(requests, other.requests);
    extend(errors, other.errors);
}

}  // namespace dovel_engine::js
