// The Field object: 21 accessor properties and 10 methods, each a native of
// its own bound to the object's identifying triple (name, identity, stamp)
// when the object is made; none of them reads `this`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "js/engine.h"
#include "js/host.h"

namespace dovel_js::document::field {

// Limits of the properties and methods.
inline constexpr double kMaxTextSize = 300;
inline constexpr double kMaxLineWidth = 12;
inline constexpr double kMaxCoordinate = 10000000;
inline constexpr std::size_t kMaxUserName = 4096;
inline constexpr std::uint64_t kMaxItems = 10000;
inline constexpr std::uint64_t kMaxItemBytes = 1048576;
// Bytes charged per text written into values and colours, besides its own.
inline constexpr std::uint64_t kTextCost = 24;

inline constexpr const char* kTextSize = "textSize must be between 0 and 300";
inline constexpr const char* kLineWidth = "lineWidth must be between 0 and 12";
inline constexpr const char* kBorderStyle = "unsupported borderStyle";
inline constexpr const char* kUserName = "userName is too long";
inline constexpr const char* kRectArray = "rect needs an array";
inline constexpr const char* kNotArray = "object is not an Array";
inline constexpr const char* kRectFour = "rect needs four coordinates";
inline constexpr const char* kRectRange = "rect coordinates are out of range";
inline constexpr const char* kRectOrder = "rect must use left, top, right, bottom order";
inline constexpr const char* kBudget = "the fields' values and colours hold more than {} bytes of text";
inline constexpr const char* kNoItem = "{} has no item {}";
inline constexpr const char* kNoWidget = "{} has no widget {}";
inline constexpr const char* kUnknownTrigger = "setAction: unknown trigger {}; use one of {}";
inline constexpr const char* kActionRefused = "setAction: {}";
inline constexpr const char* kItemsKind = "setItems: {} is not a combo box or list box";
inline constexpr const char* kItemsArray = "setItems needs an array of items";
inline constexpr const char* kItemsCount = "setItems: at most {} items";
inline constexpr const char* kItemsLong = "setItems: the items are too long";
inline constexpr const char* kCaptionKind = "{} is not a push button";
inline constexpr const char* kCaptionFace = "only the normal button face (0) is supported";
inline constexpr const char* kSetCaptionKind = "buttonSetCaption is only available on push buttons";
inline constexpr const char* kSetCaptionNone = "buttonSetCaption requires a caption argument";
inline constexpr const char* kSetCaptionFormat = "buttonSetCaption is not available in a Format event";

// The triggers setAction accepts, in the order its message lists them.
inline constexpr const char* kTriggers[] = {"MouseUp",   "MouseDown", "MouseEnter", "MouseExit", "OnFocus",
                                            "OnBlur",    "Keystroke", "Validate",   "Calculate", "Format"};

// Pushes a new Field object for `ref`.
void make(duk_context* ctx, const host::FieldRef& ref);

// Pushes the object of a parent field named `name`, whose terminal fields'
// objects are in the array on top of the stack (which it takes): each
// property reads its first terminal field and, where it can be set, sets
// every one; `getArray` gives the terminal fields' objects; `name` is the
// parent's name.
void make_parent(duk_context* ctx, std::string_view name);

// What `value` reads for a snapshot's first value: a number when the text
// is a plain decimal number, else the text (`number` tells which).
struct Reading {
    bool number = false;
    double n = 0;
};
Reading read_number(const std::string& text);

// Bytes charged for a list of texts (saturating).
std::uint64_t text_size(const std::vector<std::string>& texts);

// The change of a snapshot as the host bridge's `write` makes it, with a
// step that may refuse (leaving everything as it was).
std::expected<void, host::Error> write_checked(
    duk_context* ctx, const host::FieldRef& ref,
    const std::function<std::optional<host::Error>(host::Host&, model::FieldState&)>& change);

}  // namespace dovel_js::document::field
