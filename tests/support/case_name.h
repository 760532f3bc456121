// Names the cases of a parameterised test by their `name` field.
#pragma once

#include <string>

struct CaseName {
    template <typename Info> std::string operator()(const Info& info) const {
        return info.param.name;
    }
};
