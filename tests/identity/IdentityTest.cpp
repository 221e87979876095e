/*
 * Checks how a machine describes itself: its host name, its CPU id or a key given in its place,
 * and its fixed drives. The parsing functions take the system's answers as arguments, either
 * callables or the text of a mount table, so failures and odd entries can be tested on any
 * machine. A few checks also read the real machine and test only the form of the result.
 */
#include "core/identity/DK_IPANDMAC.h"
#include "core/identity/DriveLister.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>

TEST(DK_IPANDMAC, HostNameFallsBackWhenTheCallFailsOrTheNameDoesNotFit)
{
    const auto returning = [](const std::string& name, int result) {
        // The inner lambda copies name and result because it is called after the outer one has
        // returned.
        return [name, result](char* buffer, std::size_t size) {
            std::strncpy(buffer, name.c_str(), size); // like gethostname: cut, possibly unterminated
            return result;
        };
    };
    EXPECT_EQ(DK_IPANDMAC::read_host_name(returning("desk-7", 0)), "desk-7");
    EXPECT_EQ(DK_IPANDMAC::read_host_name(returning("x", -1)), "DuvrekUser");
    EXPECT_EQ(DK_IPANDMAC::read_host_name(returning("", 0)), "DuvrekUser");
    EXPECT_EQ(DK_IPANDMAC::read_host_name(returning(std::string(154, 'h'), 0)), std::string(154, 'h'));
    // 200 characters fill the buffer and leave no terminator, so the name is dropped for the
    // default and not cut short.
    EXPECT_EQ(DK_IPANDMAC::read_host_name(returning(std::string(200, 'h'), 0)), "DuvrekUser");
}

TEST(DK_IPANDMAC, CpuIdIsEdxThenEaxInUpperCaseHexAndStable)
{
    EXPECT_EQ(DK_IPANDMAC::format_cpu_id(0xBFEBFBFF, 0x000906EA), "BFEBFBFF000906EA");
    // Each register takes eight digits with leading zeros, so the id always has 16 characters.
    EXPECT_EQ(DK_IPANDMAC::format_cpu_id(0, 1), "0000000000000001");
#if defined(__i386__) || defined(__x86_64__)
    const DK_IPANDMAC a(""), b("");
    const std::string id = a.cpu_id();
    const auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    EXPECT_TRUE(id.size() == 16 && std::all_of(id.begin(), id.end(), upper_hex)) << id;
    EXPECT_EQ(a.cpu_id(), b.cpu_id());
#endif
    EXPECT_FALSE(DK_IPANDMAC("").computer_name().empty());
}

TEST(DK_IPANDMAC, OnlyAPlainMachineKeyReplacesTheCpuId)
{
    const std::string cpu = DK_IPANDMAC::read_cpu_id();
    EXPECT_EQ(DK_IPANDMAC("instance_B-2").cpu_id(), "instance_B-2");
    // The last key holds a zero byte, and the explicit length 2 keeps it in the string; the
    // 65-character key is refused for its length alone.
    for (const std::string& bad : {std::string("a|b"), std::string("a#b"), std::string("a,b"), std::string("a b"),
                                   std::string(65, 'k'), std::string("k\0", 2)})
        EXPECT_EQ(DK_IPANDMAC(bad).cpu_id(), cpu) << bad;
}

TEST(DriveLister, FixedDrivesAreMountRootsOfLocalDiskFileSystems)
{
    // The table mixes pseudo, network, optical and image file systems with real disks. It also
    // repeats a mount, gives "/" twice, and mounts a plain file at /etc/hosts.
    const std::string mounts =
        "overlay / overlay rw,relatime 0 0\n"
        "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
        "/dev/sda1 /mnt/data\\040disk xfs rw 0 0\n"
        "/dev/sdb1 /media/u/STICK vfat rw 0 0\n"
        "/dev/sr0 /media/u/CD iso9660 ro 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "//nas/share /mnt/smb cifs rw 0 0\n"
        "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
        "/dev/sda1 /etc/hosts xfs rw 0 0\n"
        "tank/home /tank/home zfs rw 0 0\n"
        "/dev/sda1 /mnt/data\\040disk xfs rw 0 0\n"
        "garbage\n";
    // Both vfat entries pass by type, so only this check separates the stick from /boot/efi.
    const auto removable = [](const std::string& device) { return device == "/dev/sdb1"; };
    const auto is_dir = [](const std::string& path) { return path != "/etc/hosts"; };
    EXPECT_EQ(DriveLister::fixed_drive_roots(mounts, removable, is_dir),
              (std::vector<std::string>{"/", "/boot/efi", "/mnt/data disk", "/tank/home"}));
    EXPECT_TRUE(DriveLister::fixed_drive_roots("tmpfs /run tmpfs rw 0 0\n", removable, is_dir).empty());
    // Escapes are a backslash and three octal digits: \011 is a tab and \134 a backslash. The
    // incomplete \0 at the end stays as it is.
    EXPECT_EQ(DriveLister::unescape_mount_field("a\\011b\\134c\\0"), "a\tb\\c\\0");
    DriveLister here; // whatever this machine has; it must not fail
    for (const std::string& root : here.roots())
        EXPECT_EQ(root[0], '/');
}
