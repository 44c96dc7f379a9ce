// Layers of a document opened from bytes in a session: the print states of
// its default configuration, the print-preview choices, every layer switched
// off and on for display, and the default states written into a copy.
#include "common.h"
#include "engine/layers.h"
#include "engine/session.h"

// Holds what the session and the layer functions report against one list of layers, matched by
// position. `layers` is a copy taken before any switch, so its `visible` flags keep the opening
// state that the later checks compare with. The print states and the preview are read first, then
// the switches change the display choices, and the default states go into a clone last. Input that
// doesn't open, or opens without an editor, ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_engine::session::Session s;
    auto id = s.open("f.pdf", std::nullopt, dovel_fuzz::buffer({data, size}), std::nullopt);
    if (!id) return 0;
    auto* doc = s.get(*id);
    if (!doc->editor) return 0;
    const auto layers = doc->info().layers;
    const auto& cos = doc->editor->cos;
    const auto states = dovel_engine::layers::print_layer_states(cos, layers);
    if (states) {
        dovel_fuzz::check(states->size() == layers.size(), "print states of another layer count");
        for (std::size_t i = 0; i < layers.size(); ++i)
            dovel_fuzz::check((*states)[i].id == layers[i].id && (*states)[i].name == layers[i].name,
                              "a print state of another layer");
    }
    const auto& preview = doc->render_config.print_layers;
    dovel_fuzz::check(preview.has_value() == states.has_value(), "print preview without print states");
    if (preview) dovel_fuzz::check((*preview)->size() == layers.size(), "a print preview of another size");

    // At most 64 layers are switched, which bounds the work: with 100 layers, indexes 0 to 63 are
    // switched and the rest stay as opened.
    const std::size_t switched = std::min<std::size_t>(layers.size(), 64);
    for (std::size_t i = 0; i < switched; ++i) {
        const bool was = layers[i].visible;
        dovel_fuzz::check(s.set_layer_visible(*id, i, !was), "a real switch reported as no change");
        dovel_fuzz::check(!s.set_layer_visible(*id, i, !was), "a repeated switch reported as a change");
    }
    // The index equal to the count is the first one past the end; with no layers this tries index
    // 0, which must be refused too.
    dovel_fuzz::check(!s.set_layer_visible(*id, layers.size(), true), "a switch past the list");
    if (switched) {
        // Read only after at least one switch, since the optional choices are dereferenced without
        // a test.
        const auto& choices = *doc->render_config.layers;
        dovel_fuzz::check(choices.size() == layers.size(), "display choices of another size");
        dovel_fuzz::check(choices[0].visible != layers[0].visible, "display choices without the switch");
    }

    auto copy = cos.clone();
    dovel_engine::layers::set_default_layer_state(copy, doc->info().layers);
    // The default states went into the clone, so the document it came from must still list no
    // modified objects.
    dovel_fuzz::check(cos.modified_objects().empty(), "the open document was rewritten");
    (void)dovel_engine::session::Session::write_unchecked({}, copy);
    return 0;
}
