// What a change journal of this library may name: the only records that are undone. Internal to
// the change layer (owned.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cordreg {
namespace change {

// Decides record by record for one journal; the object manager's names of the trees' first
// levels, as this process maps the roots, are asked once, when a record names a key by them.
class OwnedPlaces {
public:
    // Whether a record that parsed (ParseRecord) names what a change of this library touches:
    //  - a key in a registry tree that some export writes (footprint::kTrees), by the root's mark
    //    or by the object manager's name, a Wow6432Node level that WoW64 redirects to passed over;
    //  - a key above such a tree that a change created on its way down (a record that the key did
    //    not exist), which holds nothing now but the way down to those trees;
    //  - a plug-in file ("NPQuiv*.dll" and the other families) in a plug-in folder that the
    //    library finds (SetPluginFolderTest).
    bool Hold(const std::string& record);

private:
    // By tree of footprint::kTrees: the name of its first level, empty when it cannot be had.
    std::vector<std::wstring> names_;
};

} // namespace change
} // namespace cordreg
