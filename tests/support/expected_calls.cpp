// Read from the list of mends that the program under test was built with.
#include "expected_calls.h"

#include "probe_run.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Whether the program under test has the mend NAME, from the mends.tsv its build
// wrote beside it: a header row, then one row a mend, columns by the header's names.
bool programHasMend(const std::string& name) {
    // The list is read once, on the first call, and kept for the rest of the run. If the lambda
    // throws, the map stays uninitialised and the next call reads the file again.
    static const std::map<std::string, bool> built = [] {
        const std::filesystem::path path = vexloBinary().parent_path() / "mends.tsv";
        std::ifstream file(path);
        std::string line;
        if (!std::getline(file, line)) {
            throw std::runtime_error("no list of the program's mends in " + path.string());
        }
        auto fields = [](const std::string& row) {
            std::vector<std::string> out;
            std::istringstream in(row);
            for (std::string field; std::getline(in, field, '\t');) {
                out.push_back(field);
            }
            return out;
        };
        const std::vector<std::string> header = fields(line);
        std::map<std::string, size_t> column;
        for (size_t i = 0; i < header.size(); ++i) {
            column[header[i]] = i;
        }
        // Checked before any row is read, because column[...] below would insert a missing name
        // with index 0 and quietly read the first column instead.
        if (!column.contains("name") || !column.contains("built")) {
            throw std::runtime_error(path.string() + " has no columns name and built");
        }
        std::map<std::string, bool> mends;
        while (std::getline(file, line)) {
            const std::vector<std::string> row = fields(line);
            // A row with another number of fields than the header is passed over, a blank line (no
            // fields) included, which keeps both indices within the row.
            if (row.size() == header.size()) {
                // Only the exact text "1" counts as built; a name listed twice keeps its last row.
                mends[row[column["name"]]] = row[column["built"]] == "1";
            }
        }
        return mends;
    }();
    const auto found = built.find(name);
    // An unknown name throws instead of counting as not built, so a misspelt mend cannot silently
    // change the calls a test expects.
    if (found == built.end()) {
        throw std::runtime_error("the program's list has no mend named " + name);
    }
    return found->second;
}

bool followsWaylandFrames() {
    return programHasMend("wayland-frame-wait") || programHasMend("wayland-lost-connection");
}

} // namespace

// The order is part of the expectation: with both mends and started true it is glfwInit,
// glfwGetX11Display -> 1, then the hint. The hint is expected even when the library did not start.
std::vector<std::string> libraryStartCalls(bool started) {
    std::vector<std::string> calls{"glfwInit"};
    if (programHasMend("x11-dead-manager")) {
        calls.emplace_back(started ? "glfwGetX11Display -> 1" : "glfwGetX11Display -> 0");
    }
    if (programHasMend("wayland-app-id")) {
        calls.emplace_back("glfwWindowHintString 0x26001 invalid.vexlo.Vexlo");
    }
    return calls;
}

std::vector<std::string> beforeTheFirstFrameCalls() {
    if (followsWaylandFrames()) {
        return {"glfwGetPlatform -> 0x60004"};
    }
    return {};
}

std::vector<std::string> endCalls(bool started) {
    // Without a started library the platform query is expected to answer 0, and glfwTerminate
    // still follows.
    if (programHasMend("wayland-lost-connection")) {
        return {started ? "glfwGetPlatform -> 0x60004" : "glfwGetPlatform -> 0x0", "glfwTerminate"};
    }
    return {"glfwTerminate"};
}
