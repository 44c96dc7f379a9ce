// Which optional-content layers a document shows on screen and which it
// prints: the renderer's layer choices made from the session's layer list,
// the print states the document's usage applications ask for, and the
// default configuration written into a print copy so that any program
// prints exactly the chosen layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/read/recording.h"
#include "render/inspect/model.h"
#include "render/raster.h"

namespace dovel_engine::document {
struct Document;
}  // namespace dovel_engine::document

namespace dovel_engine::layers {

using dovel_render::inspect::model::Layer;

// /AS entries examined; later ones are ignored.
inline constexpr std::size_t kMaxUsageApplications = 1024;
// Category elements and /OCGs elements examined over all usage applications.
inline constexpr std::size_t kUsageBudget = 65536;

// Whether each group the default configuration's print usage applications
// give a state prints (a group prints only when every state found for it
// says ON).
using PrintStates = std::unordered_map<dovel_cos::object::ObjRef, bool>;
// The print states, or none when the default configuration holds no print
// usage application.
using PrintUsage = std::optional<PrintStates>;

PrintUsage print_usage(const dovel_cos::document::Document& cos);

// `layers` with the on flag of each layer `prints` names replaced by its
// print state.
std::vector<Layer> with_print_states(const PrintStates& prints, const std::vector<Layer>& layers);

// The print usage of a document with what reading it consulted: it stands
// for a later handle while a reading of that one would consult exactly the
// same objects (the same file read the same way, every object consulted
// with the very same overlay slot or still none).
struct KeptPrintUsage {
    PrintUsage usage;
    dovel_forms::read::KeptReads reads;
};

// The print usage of `cos`: `kept`'s while it holds for `cos`, else read
// afresh and kept in `kept`.
const PrintUsage& kept_print_usage(const dovel_cos::document::Document& cos,
                                   std::shared_ptr<const KeptPrintUsage>& kept);

// The layer list with each layer's on flag replaced by whether it prints,
// or none when the default configuration holds no print usage application.
// A layer prints only when every state found for it says ON; a layer no
// application names keeps its flag.
std::optional<std::vector<Layer>> print_layer_states(const dovel_cos::document::Document& cos,
                                                     const std::vector<Layer>& layers);

// The print states as a choice list for print previews; none without a
// document or without print usage.
std::optional<dovel_render::raster::LayerChoices> print_preview_layers(
    const dovel_cos::document::Document* cos, const std::vector<Layer>& layers);

// The same, with the print usage taken through `kept` (see kept_print_usage).
std::optional<dovel_render::raster::LayerChoices> print_preview_layers(
    const dovel_cos::document::Document* cos, const std::vector<Layer>& layers,
    std::shared_ptr<const KeptPrintUsage>& kept);

// One choice per layer, in list order, from its print state when `prints`
// names it, else from its display flag.
dovel_render::raster::LayerChoices print_choices(const PrintStates& prints, const std::vector<Layer>& layers);

// Choice lists handed to the renderer one after another: the newest, and
// the one before it. A pool's workers let go of their lists some time after
// the pool is dropped, so the list before the newest is usually held by
// nothing else at the next switch: it is then written over in place to make
// the next list, and a switch on a long list copies nothing. A list anyone
// else holds is never changed.
struct ChoiceLists {
    std::shared_ptr<std::vector<dovel_render::raster::LayerChoice>> current;
    std::shared_ptr<std::vector<dovel_render::raster::LayerChoice>> spare;
    // The positions where `spare` may differ from `current`.
    std::vector<std::size_t> spare_behind;

    void reset() {
        current.reset();
        spare.reset();
        spare_behind.clear();
    }
};

// What a document's editor keeps of the layer states it last handed to the
// renderer.
struct LayerStates {
    std::shared_ptr<const KeptPrintUsage> print_usage;
    // The display choices last made from the session's layer list; none
    // once the list was read again (a refresh).
    ChoiceLists display;
    // The on flag of each layer of the list `display` was made from, one
    // bit a layer, kept with every switch while `display.current` is set: a
    // switch tells a real change from these bits and writes the display
    // choices' flags from them, without reading the layers' records.
    std::vector<std::uint64_t> shown;
    // The print-preview choices last made, from `print_usage` and the layer
    // list; none likewise.
    ChoiceLists print;
    // The positions a switch changed (kept only to reuse its storage).
    std::vector<std::size_t> changed;

    void reset_display() {
        display.reset();
        shown.clear();
    }
};

// The print-preview choices of a document into its render configuration
// (none without an editor), its print usage kept in the editor. Called
// whenever the layer list is read (open, refresh): the kept display choices
// are dropped.
void note_print_preview_layers(document::Document& doc);

// One choice per layer, in list order, from its display flag.
dovel_render::raster::LayerChoices display_choices(const std::vector<Layer>& layers);

// Hands the document's layer states to its renderer: new display and
// print-preview choices in its configuration, made afresh from the whole
// layer list, and a new render pool over its display bytes (the old one is
// dropped).
void use_layer_choices(document::Document& doc);

// Sets the on flag of each (position, flag) of `changes` in the document's
// layer list, in order, and hands the layer states to the renderer once
// when any flag changed (see use_layer_choices); positions past the list
// are skipped. Whether any flag changed.
bool set_layers_visible(document::Document& doc, std::span<const std::pair<std::size_t, bool>> changes);

// Writes `layers` as the default configuration of a print copy: /BaseState
// /ON, /ON and /OFF in list order, no /AS, and no /Usage on the layers'
// groups. Nothing is written when /Root is not a reference to a dictionary
// or /OCProperties is not a dictionary.
void set_default_layer_state(dovel_cos::document::Document& cos, const std::vector<Layer>& layers);

}  // namespace dovel_engine::layers
