/*
 * Turns exceptions caught around engine steps into message text and edit errors, sizes the render
 * pool, and prepares a document for writing. The guard template in the header calls
 * current_fault_text from its handler, and the Fault it returns goes to one of the wording
 * functions, which differ in text and error kind. The writable function tests the caller's
 * document without changing it and clones it only when a test hits, so removals and page tree
 * rewrites touch the clone alone.
 */
#include "engine/doc_state.h"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

#include "forms/passwords.h"
#include "organize/pages.h"
#include "platform/cpu.h"
#include "platform/error.h"
#include "xfa/data/passwords.h"

namespace dovel_engine::doc_state {

namespace {

constexpr unsigned kMaxRenderProcessors = 8;
constexpr unsigned kUnreportedRenderThreads = 3;

}  // namespace

namespace {

// A fault that carries an empty text carries none.
std::string text_or_unknown(std::string_view text) {
    return text.empty() ? std::string(kUnknownFault) : std::string(text);
}

}  // namespace

std::string current_fault_text() {
    try {
        // Rethrows the exception in flight so the handlers below can sort it by type; with none in
        // flight this would end the program through std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        // Must stay ahead of the std::exception handler, which would also match bad_alloc and
        // return its what() text, and open_fault would then not recognise it.
        return dovel_platform::kOutOfMemoryMessage;
    } catch (const std::exception& e) {
        return text_or_unknown(e.what() ? e.what() : "");
    } catch (const char* s) {
        return text_or_unknown(s ? s : "");
    } catch (const std::string& s) {
        return text_or_unknown(s);
    } catch (std::string_view s) {
        return text_or_unknown(s);
    } catch (...) {
        return kUnknownFault;
    }
}

error::EditError edit_fault(std::string_view label, const Fault& fault) {
    return error::EditError::message(fmt::format(
        "{} failed unexpectedly ({}); the document was not changed", label, fault.text));
}

error::EditError xfa_write_fault(const Fault& fault) {
    return error::EditError::write_failed(
        fmt::format("writing the XFA data failed unexpectedly ({})", fault.text));
}

error::EditError xfa_layout_fault(const Fault& fault) {
    return error::EditError::write_failed(
        fmt::format("laying out the XFA text failed unexpectedly ({})", fault.text));
}

std::string script_fault(const Fault& fault) {
    return fmt::format("the form's scripts failed unexpectedly ({})", fault.text);
}

error::EditError refresh_fault(const Fault& fault) {
    return error::EditError::reopen_failed(fault.text);
}

std::string open_fault(const Fault& fault) {
    // A Fault keeps only text, so running out of memory is recognised by its exact message and
    // passed on without the prefix.
    if (fault.text == dovel_platform::kOutOfMemoryMessage) return fault.text;
    return fmt::format("reading it failed unexpectedly ({})", fault.text);
}

unsigned render_threads_for(unsigned processors) {
    if (processors == 0) return kUnreportedRenderThreads;
    if (processors == 1) return 1;
    // 4 processors give 3 workers, 16 give 7. The cases above keep 1 from giving no workers and 0
    // from wrapping round to a huge unsigned count.
    return std::min(processors, kMaxRenderProcessors) - 1;
}

unsigned render_threads() { return render_threads_for(dovel_platform::processor_count()); }

bool page_tree_repeats(const dovel_cos::document::Document& doc) {
    auto root = dovel_organize::pages_root(doc);
    if (!root) return false;
    dovel_organize::PageWalk walk(doc, *root);
    // The body is empty because only the finished walk's repeated() answer matters.
    while (walk.next()) {
    }
    return walk.repeated();
}

std::expected<bool, error::EditError> untangle_pages(dovel_cos::document::Document& doc) {
    auto untangled = dovel_organize::untangle_page_tree(doc);
    if (!untangled) return std::unexpected(error::EditError::write_failed(untangled.error().message()));
    return *untangled;
}

std::expected<Writable, error::EditError> writable(const dovel_cos::document::Document& doc) {
    // The quick raw-object test first; the form is read (once, on the copy)
    // only when some field carries the password flag. A page tree that names
    // a node twice is written with each page once (a tree that loops would
    // be written looping).
    const bool tangled = page_tree_repeats(doc);
    const bool flagged = dovel_forms::values::has_password_flag(doc);
    bool xfa = dovel_xfa::data::passwords::has_password_values(doc);
    // The result points at doc rather than owning it, so doc must outlive it.
    if (!tangled && !flagged && !xfa) return Writable::itself(doc);
    dovel_cos::document::Document copy = doc.clone();
    if (tangled) {
        auto untangled = untangle_pages(copy);
        if (!untangled) return std::unexpected(untangled.error());
        if (*untangled && !flagged && !xfa) return Writable::changed(std::move(copy));
    }
    bool typed = false;
    if (flagged) {
        auto r = dovel_forms::values::clear_password_values(copy);
        if (!r) return std::unexpected(error::EditError::write_failed(r.error().message()));
        typed = *r > 0;
    }
    // Flagged fields that held no value leave typed false: the clone is then dropped and the
    // original returned, unless the page tree was tangled.
    if (!typed && !xfa) return tangled ? Writable::changed(std::move(copy)) : Writable::itself(doc);
    if (xfa) {
        if (auto r = dovel_xfa::data::passwords::clear_password_values(copy); !r) {
            return std::unexpected(error::EditError::write_failed(r.error().message()));
        }
    }
    return Writable::changed(std::move(copy));
}

}  // namespace dovel_engine::doc_state
