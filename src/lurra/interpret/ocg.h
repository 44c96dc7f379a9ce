// Optional-content visibility while content runs: a stack that follows
// marked-content sequences. Until the document's optional-content
// configuration is read, every group is visible.
#pragma once

#include <vector>

namespace lurra_interpret::ocg {

class OcgState {
public:
    // BMC, and BDC without optional content: the inherited visibility.
    void begin_marked_content() { stack_.push_back(visible()); }
    // BDC naming an optional-content group (visible for now).
    void begin_ocg() { stack_.push_back(visible()); }
    // EMC: pops when the stack is not empty.
    void end_marked_content() {
        if (!stack_.empty()) stack_.pop_back();
    }
    // False while the innermost marked content is hidden.
    bool visible() const { return stack_.empty() || stack_.back(); }
    std::size_t depth() const { return stack_.size(); }

private:
    std::vector<bool> stack_;
};

}  // namespace lurra_interpret::ocg
