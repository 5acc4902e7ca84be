// The in-memory element tree of tests.
#include "platform/headless/element_tree.h"

namespace platform::headless {

HeadlessElementTree::HeadlessElementTree() {
    // Element 0 is the root window; ids are indexes into elements_, so the first add returns 1.
    elements_.push_back({});
    elements_[0].facts.role = "window";
}

ElementId HeadlessElementTree::add(ElementId parent, ElementFacts f,
                                   std::optional<std::string> value) {
    const auto id = ElementId(elements_.size());
    elements_.push_back({std::move(f), std::move(value), {}, false});
    // The parent is looked up after the push_back, which may have moved the elements.
    elements_.at(size_t(parent)).children.push_back(id);
    return id;
}

ElementId HeadlessElementTree::root() {
    held.insert(0);
    return 0;
}

ElementRead HeadlessElementTree::read(ElementId element) {
    ++reads;
    // The hang is sticky: once hangs_at is read, this and later calls to children, facts and value
    // give no_answer.
    if (element == hangs_at) hung_ = true;
    return hung_ ? ElementRead::no_answer : ElementRead::ok;
}

ElementRead HeadlessElementTree::children(ElementId element, bool, std::vector<ElementId>& out) {
    out.clear();
    if (hung_) return ElementRead::no_answer;
    ++reads;
    out = elements_.at(size_t(element)).children;
    // Ids handed out here and by root stay in held until release, so a test can see what was not
    // given back.
    held.insert(out.begin(), out.end());
    return ElementRead::ok;
}

ElementRead HeadlessElementTree::facts(ElementId element, ElementFacts& out) {
    // Time passes before the outcome is known, so hung and unreadable elements cost read_us as
    // well.
    if (clock != nullptr) clock->advance_us(read_us);
    const ElementRead r = read(element);
    if (r != ElementRead::ok) return r;
    const Element& e = elements_.at(size_t(element));
    if (e.unreadable) return ElementRead::failed;
    out = e.facts;
    return ElementRead::ok;
}

ElementRead HeadlessElementTree::value(ElementId element, std::optional<std::string>& out) {
    if (hung_) return ElementRead::no_answer;
    out = elements_.at(size_t(element)).value;
    return ElementRead::ok;
}

void HeadlessElementTree::release(ElementId element) {
    held.erase(element);
}

}  // namespace platform::headless
