/*
 * Turns the XFA packets of a document into a form template and walks the scripts attached to that
 * template. template_of reads the packets and hands them to template_from, which parses them and
 * then resolves linked images against the same document. visit_events goes over the finished tree
 * and calls back for each node that carries events, and has_focus_scripts is a query built on it.
 */
#include "xfa/script.h"

#include "xfa/linked_images.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::script {

std::expected<model::Template, XfaError> template_of(const dovel_cos::document::Document& doc) {
    auto packets = packets::read_packets(doc);
    if (!packets) return std::unexpected(std::move(packets.error()));
    // Reading can succeed and still find no packets; that gets its own error, apart from a failed
    // read.
    if (!*packets) return std::unexpected(XfaError::not_xfa());
    return template_from(doc, **packets);
}

std::expected<model::Template, XfaError> template_from(const dovel_cos::document::Document& doc,
                                                       const packets::Packets& packets,
                                                       std::optional<xml::Document> joined) {
    // Checked before parsing, so that blank packets get this message and not one from the parser.
    if (packets.text.all_pieces(text::blank))
        return std::unexpected(XfaError::template_("the XFA packets hold no template"));
    auto parsed = parse::parse_packets(packets, std::move(joined));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    linked_images::resolve(parsed->form, doc);
    // The form is a member of parsed, not a local variable, so without the move it would be
    // copied.
    return std::move(parsed->form);
}

namespace {

// Pushed last to first, so that the first child is popped first and siblings are visited in
// document order. The stack points into the template, which must not change during the walk.
void push_children(const std::vector<model::Node>& children, std::vector<const model::Node*>& stack) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
}

void push_page_set(const model::Subform& s, std::vector<const model::Node*>& stack) {
    if (!s.page_set) return;
    for (auto it = s.page_set->areas.rbegin(); it != s.page_set->areas.rend(); ++it) push_children(it->children, stack);
}

}  // namespace

void visit_events(const model::Template& form, const EventVisit& visit) {
    // An explicit stack: the tree may be deep.
    std::vector<const model::Node*> stack;
    visit(form.root.common, form.root.events, nullptr);
    push_children(form.root.children, stack);
    // Pushed after the children and so popped before them: page area content is visited ahead of
    // the subform's own children.
    push_page_set(form.root, stack);
    while (!stack.empty()) {
        const model::Node* node = stack.back();
        stack.pop_back();
        if (const auto* s = node->as<model::Subform>()) {
            visit(s->common, s->events, nullptr);
            push_children(s->children, stack);
            push_page_set(*s, stack);
        } else if (const auto* a = node->as<model::Area>()) {
            push_children(a->children, stack);
        } else if (const auto* f = node->as<model::Field>()) {
            visit(f->common, f->events, f);
        } else if (const auto* g = node->as<model::ExclGroup>()) {
            visit(g->common, g->events, nullptr);
            // Members are visited right after their group and never go on the stack. The field
            // pointer is set for fields and null for other owners.
            for (const auto& field : g->fields) visit(field.common, field.events, &field);
        }
    }
}

bool has_focus_scripts(const model::Template& form) {
    bool found = false;
    visit_events(form, [&](const model::Common&, const std::vector<model::Script>& events, const model::Field*) {
        for (const auto& e : events) {
            // Names match exactly, and a script with blank source does not count.
            if ((e.activity == "enter" || e.activity == "exit") && !text::blank(e.source)) found = true;
        }
    });
    return found;
}

}  // namespace dovel_xfa::script
