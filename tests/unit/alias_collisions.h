#pragma once

// Host names whose aliases collide, found by trying numbered long names:
// three hash characters give one prefix and extension only 32768 aliases, so
// a few thousand names hold many such pairs.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_names.h"

// Three long names of one directory, in byte order, whose DOS names move
// when the first goes: First and Second want one alias (Second takes its
// next attempt), and Third's first alias is the one Second took (Third too
// takes its next). Once First is gone, Second has First's alias and Third
// Second's. FirstAlias sorts before SecondAlias, so a search hands out First
// before Second.
struct AliasChain {
    std::string First;
    std::string Second;
    std::string Third;
    std::string FirstAlias;   // First's, and Second's once First is gone
    std::string SecondAlias;  // Second's, and Third's once First is gone
    std::string ThirdAlias;   // Third's while First and Second are there
};

inline AliasChain FindAliasChain(const std::string& prefix = "long name ",
                                 const std::string& extension = ".txt") {
    std::map<std::string, std::vector<std::string>> byAlias;
    std::vector<std::string> names;
    for (unsigned number = 0; number < 200000; ++number) {
        names.push_back(prefix + std::to_string(number) + extension);
        byAlias[dosnames::HashedAlias(names.back(), 0)].push_back(names.back());
    }
    for (const auto& [alias, sharing] : byAlias) {
        if (sharing.size() < 2) {
            continue;
        }
        std::vector<std::string> pair = sharing;
        std::sort(pair.begin(), pair.end());
        const std::string secondAlias = dosnames::HashedAlias(pair[1], 1);
        if (!(alias < secondAlias)) {
            continue;
        }
        const auto next = byAlias.find(secondAlias);
        if (next == byAlias.end()) {
            continue;
        }
        for (const std::string& third : next->second) {
            const std::string thirdAlias = dosnames::HashedAlias(third, 1);
            if (third > pair[1] && thirdAlias != alias && thirdAlias != secondAlias) {
                return AliasChain{pair[0], pair[1], third, alias, secondAlias, thirdAlias};
            }
        }
    }
    return {};
}
