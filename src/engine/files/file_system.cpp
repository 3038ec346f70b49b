#include "engine/files/file_system.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "base/decimal_text.h"
#include "base/number_text.h"
#include "base/system_error_text.h"
#include "base/verify.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// A mapped device stacked on more than this is taken as it is.
constexpr int kMaxDeviceLayers = 8;

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

template <typename Number>
bool ReadNumber(std::string_view text, Number& number) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

bool ReadDevice(std::string_view text, unsigned& major, unsigned& minor) {
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && ReadNumber(text.substr(0, colon), major) &&
           ReadNumber(text.substr(colon + 1), minor);
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A small file of sysfs, its blanks and line end trimmed; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return std::string(Trimmed(text));
}

// sysfs gives sizes in sectors of 512 bytes, whatever the device's own.
std::uint64_t ReadSizeBytes(const fs::path& node) {
    std::uint64_t sectors = 0;
    if (!ReadNumber(std::string_view(ReadAttribute(node / "size")), sectors)) return 0;
    return sectors * 512;
}

// `path` lies in the folder `mountPoint` or is it.
bool Holds(const fs::path& mountPoint, const fs::path& path) {
    auto [stop, unused] = std::mismatch(mountPoint.begin(), mountPoint.end(), path.begin(), path.end());
    if (stop == mountPoint.end()) return true;
    // "/mnt/" holds "/mnt/x" too: a trailing separator is an empty last part.
    return stop->empty() && std::next(stop) == mountPoint.end();
}

// Down from the root mount the way the kernel walks the path.
const MountEntry* WalkMounts(const std::vector<MountEntry>& mounts, const fs::path& realPath) {
    std::set<int> ids;
    for (const MountEntry& mount : mounts) ids.insert(mount.id);
    const MountEntry* current = nullptr;
    for (const MountEntry& mount : mounts) {
        if (mount.mountPoint == "/" && (!ids.contains(mount.parentId) || mount.parentId == mount.id)) {
            current = &mount;
        }
    }
    if (current == nullptr) return nullptr;

    // The top of the mounts stacked on `folder` over `current`; each is the child of the one under it.
    auto climb = [&](const fs::path& folder) {
        for (std::size_t step = 0; step < mounts.size(); ++step) {
            const MountEntry* above = nullptr;
            for (const MountEntry& mount : mounts) {
                if (mount.parentId == current->id && &mount != current && mount.mountPoint == folder) {
                    above = &mount;
                }
            }
            if (above == nullptr) return;
            current = above;
        }
    };
    fs::path folder = "/";
    climb(folder);
    for (const fs::path& part : realPath.relative_path()) {
        if (part.empty()) continue;
        folder /= part;
        climb(folder);
    }
    return current;
}

const MountEntry* LongestHolder(const std::vector<MountEntry>& mounts, const fs::path& realPath,
                                unsigned major, unsigned minor, bool sameDevice) {
    const MountEntry* found = nullptr;
    std::size_t foundLength = 0;
    for (const MountEntry& mount : mounts) {
        if (sameDevice && (mount.major != major || mount.minor != minor)) continue;
        if (!Holds(mount.mountPoint, realPath)) continue;
        const std::size_t length = std::distance(mount.mountPoint.begin(), mount.mountPoint.end());
        if (found == nullptr || length >= foundLength) {
            found = &mount;
            foundLength = length;
        }
    }
    return found;
}

std::optional<BlockDevice> BlockDeviceAt(const fs::path& link) {
    std::error_code error;
    const fs::path node = fs::canonical(link, error);
    if (error || !fs::is_directory(node, error)) return std::nullopt;

    BlockDevice device;
    device.name = node.filename().string();
    device.bytes = ReadSizeBytes(node);
    fs::path disk = node;
    for (int layer = 0; layer < kMaxDeviceLayers; ++layer) {
        if (fs::exists(disk / "partition", error)) {
            disk = disk.parent_path();
            continue;
        }
        std::vector<fs::path> under;
        for (const fs::directory_entry& entry : fs::directory_iterator(disk / "slaves", error)) {
            under.push_back(entry.path());
        }
        if (under.size() != 1) break;
        const fs::path next = fs::canonical(under.front(), error);
        if (error) break;
        disk = next;
    }
    device.disk = disk.filename().string();
    device.diskBytes = disk == node ? device.bytes : ReadSizeBytes(disk);
    device.model = ReadAttribute(disk / "device" / "model");
    const std::string rotational = ReadAttribute(disk / "queue" / "rotational");
    if (rotational == "0" || rotational == "1") device.rotational = rotational == "1";
    return device;
}

bool IsNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 17> kNetworkTypes = {
        "nfs",       "nfs4",       "cifs",        "smb3",           "smbfs",     "ceph",
        "glusterfs", "afs",        "ncpfs",       "lustre",         "gfs2",      "ocfs2",
        "davfs",     "fuse.sshfs", "fuse.rclone", "fuse.glusterfs", "fuse.s3fs",
    };
    return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) != kNetworkTypes.end();
}

bool IsTimingOption(std::string_view option) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "sync",          "dirsync",   "lazytime",
        "noatime",       "relatime",  "strictatime",
        "discard",       "nobarrier", "journal_async_commit",
        "flushoncommit", "wsync",
    };
    static constexpr std::array<std::string_view, 5> kPrefixes = {
        "data=", "commit=", "barrier=", "compress=", "compress-force=",
    };
    if (std::find(kNames.begin(), kNames.end(), option) != kNames.end()) return true;
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [option](std::string_view prefix) { return option.starts_with(prefix); });
}

std::vector<std::string> TimingOptions(const MountEntry& mount) {
    std::vector<std::string> options;
    auto take = [&options](std::string_view option) {
        if (IsTimingOption(option) && std::find(options.begin(), options.end(), option) == options.end()) {
            options.emplace_back(option);
        }
    };
    const std::vector<std::string_view> own = Split(mount.mountOptions, ',');
    for (std::string_view option : own) take(option);
    // The kernel shows "strictatime" as neither of the others: every read updates the access time.
    const bool atimeNamed = std::any_of(own.begin(), own.end(), [](std::string_view option) {
        return option == "noatime" || option == "relatime" || option == "strictatime";
    });
    if (!atimeNamed) take("strictatime");
    for (std::string_view option : Split(mount.superOptions, ',')) take(option);
    return options;
}

std::string OptionValue(std::string_view options, std::string_view name) {
    for (std::string_view option : Split(options, ',')) {
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
            return std::string(option.substr(name.size() + 1));
        }
    }
    return {};
}

bool Has(const std::vector<std::string>& options, std::string_view option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// A mount point or source may hold any byte but "/" and NUL; a line end or
// another control character in one is written as mountinfo does, "\012", so
// that a text stays on its line.
std::string WithoutControlCharacters(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            kept += '\\';
            kept += static_cast<char>('0' + (byte >> 6));
            kept += static_cast<char>('0' + ((byte >> 3) & 7));
            kept += static_cast<char>('0' + (byte & 7));
        } else {
            kept += c;
        }
    }
    return kept;
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits make a byte, so the first is at most 3.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    for (std::string_view line : Split(text, '\n')) {
        const std::vector<std::string_view> fields = Split(line, ' ');
        // Six fields, optional ones up to "-", then three more.
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 10 || dash - fields.begin() < 6 || fields.end() - dash != 4) continue;
        MountEntry mount;
        if (!ReadNumber(fields[0], mount.id) || !ReadNumber(fields[1], mount.parentId) ||
            !ReadDevice(fields[2], mount.major, mount.minor)) {
            continue;
        }
        mount.root = UnescapeMountField(fields[3]);
        mount.mountPoint = UnescapeMountField(fields[4]);
        mount.mountOptions = UnescapeMountField(fields[5]);
        mount.type = UnescapeMountField(dash[1]);
        mount.source = UnescapeMountField(dash[2]);
        mount.superOptions = UnescapeMountField(dash[3]);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const fs::path& realPath, unsigned major,
                            unsigned minor) {
    if (const MountEntry* walked = WalkMounts(mounts, realPath)) return walked;
    if (const MountEntry* same = LongestHolder(mounts, realPath, major, minor, true)) return same;
    return LongestHolder(mounts, realPath, major, minor, false);
}

std::optional<BlockDevice> ReadBlockDevice(const fs::path& sysRoot, unsigned major, unsigned minor) {
    return BlockDeviceAt(sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<BlockDevice> ReadBlockDevice(const fs::path& sysRoot, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    return BlockDeviceAt(sysRoot / "class" / "block" / name);
}

FileSystem DescribeMount(const MountEntry& mount, const fs::path& sysRoot) {
    FileSystem described;
    described.type = mount.type;
    described.mountPoint = mount.mountPoint;
    described.source = mount.source;
    described.root = mount.root;
    described.major = mount.major;
    described.minor = mount.minor;
    described.timingOptions = TimingOptions(mount);

    if (mount.type == "tmpfs" || mount.type == "ramfs") {
        described.kind = FileSystemKind::Memory;
    } else if (IsNetworkType(mount.type)) {
        described.kind = FileSystemKind::Network;
    } else if (mount.type == "overlay") {
        described.kind = FileSystemKind::Overlay;
        described.upperDirectory = OptionValue(mount.superOptions, "upperdir");
    } else {
        described.device = ReadBlockDevice(sysRoot, mount.major, mount.minor);
        // btrfs shows a device number of its own, not its disk's: the source names the disk.
        if (!described.device && mount.source.starts_with("/dev/")) {
            std::error_code error;
            const fs::path source = fs::weakly_canonical(mount.source, error);
            described.device =
                ReadBlockDevice(sysRoot, (error ? fs::path(mount.source) : source).filename().string());
        }
        if (described.device) described.kind = FileSystemKind::Block;
    }
    return described;
}

std::string FileSystem::ShortText(std::string_view decimalPoint) const {
    std::string text;
    switch (kind) {
        case FileSystemKind::Network:
            text = "network (" + type + ", " + source + ")";
            break;
        case FileSystemKind::Block:
            VERIFY(device);
            text = type + " on " + device->name + " (" +
                   ByteSizeText(static_cast<double>(device->bytes), {decimalPoint});
            if (device->rotational) text += *device->rotational ? ", HDD" : ", SSD";
            text += ")";
            break;
        case FileSystemKind::Memory:
        case FileSystemKind::Overlay:
        case FileSystemKind::Other:
            text = type;
            break;
    }
    // Of all the options these change a sample the most: every write waits for the disk.
    if (Has(timingOptions, "sync")) {
        text += ", mounted sync";
    } else if (Has(timingOptions, "dirsync")) {
        text += ", mounted dirsync";
    }
    return WithoutControlCharacters(text);
}

std::string FileSystem::FullText(std::string_view decimalPoint) const {
    std::string text = type + " on " + mountPoint.string() + " from " + source;
    if (!root.empty() && root != "/") text += "[" + root + "]";
    switch (kind) {
        case FileSystemKind::Memory:
            text += " (memory)";
            break;
        case FileSystemKind::Network:
            text += " (network)";
            break;
        case FileSystemKind::Overlay:
            text += " (layers)";
            if (!upperDirectory.empty()) text += ", upper layer " + upperDirectory;
            break;
        case FileSystemKind::Block:
        case FileSystemKind::Other:
            break;
    }
    text += "; options: ";
    if (timingOptions.empty()) text += "none";
    for (std::size_t i = 0; i < timingOptions.size(); ++i) {
        if (i > 0) text += ", ";
        text += timingOptions[i];
    }
    if (device) {
        auto size = [decimalPoint](std::uint64_t bytes) {
            return ByteSizeText(static_cast<double>(bytes), {decimalPoint}) + " (" +
                   DecimalText(static_cast<long long>(bytes)) + " bytes)";
        };
        text += "; device: " + device->name;
        if (device->disk != device->name) text += ", " + size(device->bytes) + ", on disk " + device->disk;
        if (!device->model.empty()) text += ", model \"" + device->model + "\"";
        text += ", " + size(device->diskBytes);
        if (device->rotational) text += *device->rotational ? ", rotational" : ", not rotational";
    }
    return WithoutControlCharacters(text);
}

std::optional<FileSystem> FileSystemAt(const fs::path& realPath, unsigned major, unsigned minor,
                                       std::string_view mountInfo, const fs::path& sysRoot) {
    const std::vector<MountEntry> mounts = ParseMountInfo(mountInfo);
    const MountEntry* mount = FindMount(mounts, realPath, major, minor);
    if (mount == nullptr) return std::nullopt;
    return DescribeMount(*mount, sysRoot);
}

FileSystemLookup FindFileSystem(const fs::path& folder) {
    const std::string failed = "Could not find the file system of " + folder.string() + ": ";
    std::error_code error;
    const fs::path realPath = fs::canonical(folder, error);
    if (error) return {std::nullopt, failed + SystemErrorAtEnd(error.value())};
    struct stat status;
    if (::stat(realPath.c_str(), &status) != 0) return {std::nullopt, failed + SystemErrorAtEnd(errno)};

    const fs::path mountInfoPath = "/proc/self/mountinfo";
    std::ifstream in(mountInfoPath);
    if (!in) return {std::nullopt, failed + mountInfoPath.string() + ": " + SystemErrorAtEnd(errno)};
    const std::string mountInfo(std::istreambuf_iterator<char>(in), {});

    std::optional<FileSystem> found =
        FileSystemAt(realPath, major(status.st_dev), minor(status.st_dev), mountInfo, "/sys");
    if (!found) return {std::nullopt, failed + "no mount in " + mountInfoPath.string() + " holds it."};
    return {std::move(found), {}};
}

}  // namespace zarvel
