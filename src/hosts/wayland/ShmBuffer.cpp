/*
 * Makes a wl_buffer and a cairo surface over the same shared memory, so that what cairo draws
 * lands in the pixels the compositor reads. create() checks the size, makes and maps the memory,
 * then wraps it for Wayland and for cairo; its failure paths set *error and return null. Later,
 * catchUp() brings stale rectangles up to the picture, by replay where the canvas can and through
 * copyFrom() for the rest.
 */
#include "hosts/wayland/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "hosts/common/Presentation.h"
#include "platform/FileDescriptor.h"

namespace quorvane::wayland {
namespace {

void released(void* data, wl_buffer*) {
  // Points at the buffer's own onRelease_, so the callback is looked up at each release and may be
  // empty.
  auto* onRelease = static_cast<std::function<void()>*>(data);
  if (*onRelease) (*onRelease)();
}

const wl_buffer_listener kBufferListener = {released};

}  // namespace

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, int width, int height,
                                             std::function<void()> onRelease, std::string* error,
                                             Format format) {
  const bool alpha = format == Format::Alpha;
  const cairo_format_t cairoFormat = alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  const int stride = cairo_format_stride_for_width(cairoFormat, width);
  // Cairo gives a stride of -1 for a width it cannot take, hence the third test.
  if (width <= 0 || height <= 0 || stride <= 0) {
    *error = "no buffer can be made for " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels";
    return nullptr;
  }
  // Widened before multiplying: with a 64-bit size_t, 32768 x 32768 pixels at 4 bytes each come to
  // 4294967296 rather than overflowing an int, and the limit below refuses them.
  const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  // The compositor's pool size is a signed 32-bit number.
  if (bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    *error = "a buffer of " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels is larger than a Wayland shared-memory pool may be";
    return nullptr;
  }
  std::unique_ptr<ShmBuffer> result(new ShmBuffer());
  result->width_ = width;
  result->height_ = height;
  result->stride_ = stride;
  result->onRelease_ = std::move(onRelease);

  // Closed on every way out; the pool takes its own reference.
  const FileDescriptor fd(memfd_create("quorvane-buffer", MFD_CLOEXEC));
  if (!fd) {
    *error = std::string("cannot make shared memory: ") + std::strerror(errno);
    return nullptr;
  }
  // A new memfd has no length, and touching a mapping past its end would raise SIGBUS. The bytes
  // gained here read as zero.
  if (ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
    *error = std::string("cannot size shared memory: ") + std::strerror(errno);
    return nullptr;
  }
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) {
    *error = std::string("cannot map shared memory: ") + std::strerror(errno);
    return nullptr;
  }
  // Owned from here on, so a failure further down unmaps the memory along with result.
  result->memory_ = std::make_unique<Mapping>(data, bytes);
  {
    // Destroyed at once: the buffer keeps the memory.
    const Proxy<wl_shm_pool> pool(
        wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(bytes)));
    result->buffer_.reset(
        wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride,
                                  alpha ? WL_SHM_FORMAT_ARGB8888 : WL_SHM_FORMAT_XRGB8888));
  }
  // The listener keeps the address of a member, which holds because the object stays put on the
  // heap while its unique_ptr moves.
  wl_buffer_add_listener(result->buffer_.get(), &kBufferListener, &result->onRelease_);
  result->cairo_.reset(cairo_image_surface_create_for_data(static_cast<unsigned char*>(data),
                                                           cairoFormat, width, height, stride));
  if (cairo_surface_status(result->cairo_.get()) != CAIRO_STATUS_SUCCESS) {
    *error = "cannot draw into a buffer of " + std::to_string(width) + "x" +
             std::to_string(height) + " pixels";
    return nullptr;
  }
  return result;
}

Mapping::~Mapping() {
  if (data != nullptr) munmap(data, bytes);
}

void ShmBuffer::copyFrom(cairo_surface_t* source, const std::vector<PixelRect>& rects) {
  const PixelBuffer from = pixelsOf(source);
  const PixelBuffer to{static_cast<unsigned char*>(memory_->data), width_, height_,
                       static_cast<std::size_t>(stride_)};
  copyPixels(to, from, rects);  // row by row across the rectangles, in memory order
  // The pixels were written without cairo, which must be told before it uses the surface again.
  cairo_surface_mark_dirty(cairo_.get());
}

void ShmBuffer::catchUp(GraphicsContext& canvas, const std::vector<PixelRect>& rects) {
  if (rects.empty()) return;
  // The canvas hands back the rectangles its replay did not settle, and those are copied from its
  // own surface.
  const std::vector<PixelRect> undecided = canvas.replayOnto(cairo_.get(), rects);
  if (!undecided.empty()) copyFrom(canvas.surface(), undecided);
}

}  // namespace quorvane::wayland
