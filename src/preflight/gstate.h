// Graphics state parameter dictionaries and halftones as PDF/A restricts
// them: no transfer functions (TR, TR2 other than Default), no halftone
// phase, halftones of type 1 or 5 without HalftoneName, transfer functions
// only in the halftones of non-primary colorants (and required there), and
// only the four standard rendering intents.
//
// The scan starts at the trailer and walks every object reachable from it
// once, through a queue of references (no recursion along references);
// nesting inside one object is followed kMaxDepth levels deep and page-piece
// data (/PieceInfo) is not walked. Only reads.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cos/object.h"
#include "preflight/held.h"
#include "preflight/verify.h"

namespace dovel_preflight::gstate {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

inline constexpr std::uint8_t kMaxDepth = 128;

struct Scan {
    explicit Scan(const Lookup& lookup) : lookup(lookup) {}

    // One value: arrays and dictionaries descended, references queued.
    void walk(const Object& value, std::uint8_t depth);
    // One graphics state parameter dictionary.
    void gstate(const Dict& d);
    // One halftone; `colorant` names a component of a type 5 halftone.
    void halftone(const Dict& d, std::optional<std::string_view> colorant);
    // The trailer, then every queued object until the queue is empty.
    void run();

    const Lookup& lookup;
    std::deque<ObjRef> pending;
    std::set<std::int64_t> halftone_types;
    std::set<std::string> colorants_without_transfer;
    std::set<std::string> rendering_intents;
    bool tr_seen = false;
    bool tr2_seen = false;
    bool htp_seen = false;
    bool bad_halftone_type = false;
    bool halftone_name_seen = false;
    bool misplaced_transfer = false;
    bool intent_not_name = false;
    std::unordered_set<std::uint32_t> processed;
    std::unordered_set<std::uint32_t> queued;

private:
    // A value not yet processed, resolved: its dictionary (or a stream's),
    // else null. A reference is recorded as processed.
    const Dict* take(const Object* value, Held& held);
    void ext_gstates(const Dict& holder);
};

// The scan of a document and its findings.
void check(const Lookup& lookup, Sink& sink);

}  // namespace dovel_preflight::gstate
