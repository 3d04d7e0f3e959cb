// The places beside the folder dialog's tree: the user's folders and the
// volumes that hold data, without the mounts the system makes for itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windowing/folder_places.h"

using namespace picvert;

namespace {

const TUserFolders kUser{"/home/li", "/home/li/桌面", "/home/li/图片"};

std::vector<std::string> Expected(std::vector<std::string> volumes) {
  std::vector<std::string> out{"/home/li", "/home/li/桌面", "/home/li/图片", "/"};
  out.insert(out.end(), volumes.begin(), volumes.end());
  return out;
}

}  // namespace

TEST(FolderDialogPlaces, UserFoldersFirstThenTheRootAndTheDataVolumesByPath) {
  const std::vector<TMountedVolume> volumes{
      {"/", "/dev/sda2", "ext4"},
      {"/media/li/相机", "/dev/sdc1", "vfat"},
      {"/home", "/dev/sda3", "ext4"},
      {"/mnt/nas", "nas.local:/export/photos", "nfs4"},
      {"/run/media/li/USB", "/dev/sdb1", "exfat"},
      {"/srv/share", "//server/share", "cifs"},
  };
  EXPECT_EQ(FolderDialogPlaces(kUser, volumes),
            Expected({"/home", "/media/li/相机", "/mnt/nas", "/run/media/li/USB", "/srv/share"}));
}

TEST(FolderDialogPlaces, LeavesOutWhatHoldsNoPicturesOfTheUser) {
  const struct {
    const char* why;
    TMountedVolume volume;
  } cases[] = {
      {"boot partition", {"/boot/efi", "/dev/sda1", "vfat"}},
      {"boot partition itself", {"/boot", "/dev/sda1", "ext2"}},
      {"program image", {"/snap/core22/1234", "/dev/loop3", "squashfs"}},
      {"program image outside /snap", {"/media/li/app", "/dev/loop4", "squashfs"}},
      {"memory file system", {"/run/user/1000", "tmpfs", "tmpfs"}},
      {"memory file system elsewhere", {"/mnt/ram", "tmpfs", "tmpfs"}},
      {"bind mount of a system file", {"/etc/hosts", "/dev/sda2", "ext4"}},
      {"system tree on its own partition", {"/var", "/dev/sda4", "ext4"}},
      {"run-time folder", {"/run/lock", "/dev/sda2", "ext4"}},
      {"drive without its medium", {"/media/li/CDROM", "/dev/sr0", "iso9660", false}},
      {"overlay of a container", {"/mnt/overlay", "overlay", "overlay"}},
      {"no mount point", {"", "/dev/sdd1", "ext4"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FolderDialogPlaces(kUser, {c.volume}), Expected({})) << c.why;
}

TEST(FolderDialogPlaces, EachFolderOnceAndMissingOnesLeftOut) {
  // A desktop that is the home folder (as the user's folder settings may say),
  // no pictures folder, a volume mounted twice and one on the home folder.
  const TUserFolders user{"/home/li", "/home/li", ""};
  const std::vector<TMountedVolume> volumes{
      {"/media/usb", "/dev/sdb1", "vfat"},
      {"/", "/dev/sda2", "ext4"},
      {"/home/li", "/dev/sda3", "ext4"},
      {"/media/usb", "/dev/sdb1", "vfat"},
  };
  EXPECT_EQ(FolderDialogPlaces(user, volumes), (std::vector<std::string>{"/home/li", "/", "/media/usb"}));
  EXPECT_EQ(FolderDialogPlaces(TUserFolders{}, {}), std::vector<std::string>{"/"});
}
