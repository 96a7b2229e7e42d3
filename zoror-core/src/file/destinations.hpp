// Destinations: where an outline entry or a link goes. One resolver serves
// both: explicit arrays, names looked up in the catalog's Dests dictionary
// and the Dests name tree, and GoTo actions.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

#include "file/document.hpp"

namespace zoror {

enum class FitKind { XYZ, Fit, FitH, FitV, FitR, FitB, FitBH, FitBV };

// How the destination page is shown, in default user space. A coordinate
// the file leaves open (null, or not given) is absent; XYZ zoom 0 means
// "keep the current zoom" and is absent too.
struct View {
    FitKind fit = FitKind::Fit;
    std::optional<double> left, top, right, bottom, zoom;
};

// The view part of a destination array (the elements after its page);
// an unknown or missing fit reads as Fit.
View parse_view(const Array& after_page);

std::string_view fit_name(FitKind fit);

struct Destination {
    std::optional<std::size_t> page;  // index into doc.pages; absent when no page of this file is named
    Array view;                       // the elements after the page, as stored (names, numbers, nulls)
};

class DestinationResolver {
public:
    explicit DestinationResolver(Document& doc);

    // A destination as an outline's Dest or a link's Dest holds it: an
    // array, a name or string naming one, or a dictionary with D.
    std::optional<Destination> resolve(const Object& dest);

    // The destination of an action dictionary whose S is GoTo.
    std::optional<Destination> resolve_action(const Object& action);

    // The array a destination stands for, before its page is looked up
    // (also what a remote destination holds: a page index, not a page).
    std::optional<Array> explicit_destination(const Object& dest);

    const Object& catalog() const { return catalog_; }

private:
    std::optional<std::size_t> page_of(const Object& target) const;
    std::optional<Object> named(const std::string& key);
    void load_names();
    void read_name_tree(const Object& node, int depth, std::set<ObjectRef>& seen);

    Document& doc_;
    Object catalog_;
    std::unordered_map<std::uint32_t, std::size_t> page_by_number_;
    bool names_loaded_ = false;
    std::map<std::string, Object> names_;
};

}  // namespace zoror
