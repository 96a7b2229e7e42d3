// Reading written files back with other programs (qpdf, pdfinfo,
// pdftotext, pdfimages): the bytes go to a temporary file, the command runs
// with "{}" replaced by its path, and its output comes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoror::testing {

struct ToolOutput {
    int status = -1;     // the command's exit status
    std::string output;  // stdout and stderr together
};

ToolOutput run_tool(const std::vector<std::uint8_t>& bytes, const std::string& command,
                    const std::string& suffix = ".pdf");

bool have_tool(const std::string& name);

}  // namespace zoror::testing
