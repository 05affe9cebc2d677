#include "support/scratch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

namespace testing_support {

Scratch::Scratch()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "checker-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string Scratch::path(std::string_view name) const { return directory_ + "/" + std::string(name); }

std::string Scratch::file(std::string_view name, std::string_view bytes) const
{
    std::string where = path(name);
    std::ofstream out(where, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return where;
}

std::string Scratch::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace testing_support
