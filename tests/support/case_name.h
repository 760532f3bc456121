// Names the cases of a parameterised test by their `name` field, in the test's name and
// in a failure's "GetParam() = ..." line.
#pragma once

#include <ostream>
#include <string>

struct CaseName {
    template <typename Info> std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

namespace cases {
// A case prints as its name. A test file brings it into the namespace of its case
// structs (`using cases::operator<<;`), where the test framework's printer finds it.
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.name) {
    return os << c.name;
}
} // namespace cases
