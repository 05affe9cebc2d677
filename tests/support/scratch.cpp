#include "support/scratch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <random>
#else
#include <stdlib.h>
#endif

namespace testing_support {

Scratch::Scratch()
{
#if defined(_WIN32)
    // No mkdtemp: a new folder of a random name, made or refused at once.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("checker-test-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) directory_ = candidate.generic_string();
    }
    if (directory_.empty()) throw std::runtime_error("no scratch folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "checker-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
#endif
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
