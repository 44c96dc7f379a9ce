// Values handed out while following references: either borrowed from where
// they already lie (a container or a cached value) or held as a shared copy,
// so that values which need no loading are not copied.
#pragma once

#include <memory>
#include <utility>

#include "cos/object.h"

namespace dovel_cos::document::objects {

class Held {
public:
    // Refers to `object`, which must outlive the Held.
    static Held borrowed(const object::Object& object) { return Held(&object, nullptr); }
    // Keeps `object` alive.
    static Held owned(std::shared_ptr<const object::Object> object) {
        const object::Object* p = object.get();
        return Held(p, std::move(object));
    }
    const object::Object& operator*() const { return *ptr_; }
    const object::Object* operator->() const { return ptr_; }
    bool is_borrowed() const { return owner_ == nullptr; }

private:
    Held(const object::Object* p, std::shared_ptr<const object::Object> owner)
        : ptr_(p), owner_(std::move(owner)) {}
    const object::Object* ptr_;
    std::shared_ptr<const object::Object> owner_;
};

}  // namespace dovel_cos::document::objects
