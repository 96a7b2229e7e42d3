/*
 * Runs a shell command on bytes held in memory and collects its exit status and its output.
 * run_tool puts the input and the captured output under one stem, made of the process id and a
 * counter, so that calls don't share files, and removes both before it returns. have_tool asks the
 * shell whether it can find a command.
 */
#include "oracle.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zoror::testing {

ToolOutput run_tool(const std::vector<std::uint8_t>& bytes, const std::string& command, const std::string& suffix) {
    static int serial = 0;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = (dir / ("zoror_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(serial++))).string();
    const std::string path = stem + suffix;
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string line = command;
    // The search starts over after each replacement, so the path itself must not contain "{}".
    for (std::size_t at; (at = line.find("{}")) != std::string::npos;) line.replace(at, 2, "'" + path + "'");
    const int status = std::system((line + " >'" + stem + ".out' 2>&1").c_str());
    std::ifstream in(stem + ".out");
    ToolOutput result{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    std::filesystem::remove(path);
    std::filesystem::remove(stem + ".out");
    return result;
}

bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace zoror::testing
