// The result file on Windows: the new content written beside it and moved
// over it, as on POSIX; a pipe or a device written as it is.
#include <windows.h>

#include <string>

#include "library/resultfile.h"
#include "library/signalstate.h"
#include "library/windows/platform.h"

namespace library {
namespace {

constexpr wchar_t temporaryTail[] = L".checker-";
constexpr wchar_t temporarySuffix[] = L".tmp";
constexpr wchar_t randomLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

constexpr DWORD everySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identityOf(HANDLE file, FileIdentity& identity, DWORD* links = nullptr)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return false;
    identity = {information.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, true};
    if (links != nullptr) *links = information.nNumberOfLinks;
    return true;
}

bool writeWhole(HANDLE file, std::string_view content)
{
    while (!content.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) || written == 0)
            return false;
        content.remove_prefix(written);
    }
    return true;
}

bool empty(HANDLE file)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Written where it is, on the handle opened for it: a pipe or a device, or
// a disk file that cannot be replaced (emptied first when it is longer).
bool writeInPlace(HANDLE file, std::string_view content)
{
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
        size.QuadPart > static_cast<LONGLONG>(content.size()) && !empty(file))
        return false;
    bool written = writeWhole(file, content);
    if (!written && GetFileType(file) == FILE_TYPE_DISK) empty(file);
    return CloseHandle(file) && written;
}

std::wstring temporaryName(const std::wstring& name)
{
    std::wstring temporary = name + temporaryTail;
    ULONGLONG seed = GetTickCount64() * 6364136223846793005ULL + GetCurrentProcessId();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    seed ^= static_cast<ULONGLONG>(counter.QuadPart);
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        temporary += randomLetters[(seed >> 33) % (sizeof randomLetters / sizeof randomLetters[0] - 1)];
    }
    return temporary + temporarySuffix;
}

} // namespace

bool identityOfName(const char* name, FileIdentity& identity)
{
    HANDLE file = CreateFileW(windows::wideName(name).c_str(), 0, everySharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = identityOf(file, identity);
    CloseHandle(file);
    return known;
}

bool writeResultFile(const char* name, std::string_view content, ResultChecks& checks)
{
    const std::wstring wide = windows::wideName(name);
    FileIdentity identity;
    const bool exists = identityOfName(name, identity);
    if (exists && checks.isRunFile(identity)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // The old file must open for writing; a pipe that nobody serves, a
    // read-only file or one held by another program without sharing do not.
    HANDLE old = INVALID_HANDLE_VALUE;
    DWORD links = 1;
    if (exists || attributes != INVALID_FILE_ATTRIBUTES) {
        old = CreateFileW(wide.c_str(), GENERIC_WRITE, everySharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (old == INVALID_HANDLE_VALUE) return false;
        FileIdentity found;
        if (GetFileType(old) != FILE_TYPE_DISK || !identityOf(old, found, &links) || links > 1)
            return writeInPlace(old, content);
    }

    // The name's folder, for the new file beside it.
    std::wstring temporary = temporaryName(wide);
    HANDLE fresh = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (fresh == INVALID_HANDLE_VALUE) {
        // A folder closed to new files: the old file is written in place.
        if (old != INVALID_HANDLE_VALUE) return writeInPlace(old, content);
        // No old file either: the result file itself is made, as open would.
        HANDLE made = CreateFileW(wide.c_str(), GENERIC_WRITE, everySharing, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        return made != INVALID_HANDLE_VALUE && writeInPlace(made, content);
    }
    const bool written = writeWhole(fresh, content);
    // A failed write (a full disk): the result becomes empty, so that no
    // earlier verdict passes for this run's.
    const bool whole = written && CloseHandle(fresh);
    if (!written) {
        empty(fresh);
        CloseHandle(fresh);
    }
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    // A break that came by now keeps the result as it was.
    bool moved = !breakSignalled && MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!moved) {
        DeleteFileW(temporary.c_str());
        checks.actOnPendingBreak();
        // Refused (the old file is held open by a program without sharing):
        // in place, as a folder closed to new files.
        if (whole) {
            HANDLE again = CreateFileW(wide.c_str(), GENERIC_WRITE, everySharing, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
            return again != INVALID_HANDLE_VALUE && writeInPlace(again, content);
        }
        return false;
    }
    checks.actOnPendingBreak();
    return whole;
}

} // namespace library
