// SPDX-License-Identifier: MIT
// Where on an image the volume lies: from a byte offset, or from the
// partition that a partition table found there describes.
#pragma once

#include <cstdint>
#include <string>

#include "storage/block_device.h"

namespace dos {

// Narrows `device` to the volume that starts `offset` bytes into the image,
// or, with `partition` (1 to 4), to that primary partition of the partition
// table found at `offset`. False, with the reason in `error` (without the
// image's name), when there is no such volume.
bool narrowToVolume(ImageDevice& device, std::uint64_t offset, int partition, std::string& error);

}  // namespace dos
