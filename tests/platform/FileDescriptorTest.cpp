// The descriptor owner closes each descriptor once, when its last holder lets go.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FileDescriptor.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

FileDescriptor openNull() {
  return FileDescriptor(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

TEST(FileDescriptorTest, ClosesOnceWhenTheLastHolderLetsGo) {
  int first = -1;
  {
    FileDescriptor a = openNull();
    first = a.get();
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_TRUE(isOpen(first));  // moving hands it over, closing nothing

    FileDescriptor c = openNull();
    const int second = c.get();
    c = std::move(b);  // the one c held is closed, the moved one kept
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(c.get(), first);
  }
  EXPECT_FALSE(isOpen(first));

  FileDescriptor d = openNull();
  const int released = d.release();
  EXPECT_TRUE(isOpen(released));
  ::close(released);

  FileDescriptor e = openNull();
  EXPECT_EQ(e.close(), 0);
  EXPECT_EQ(e.close(), EBADF);  // already closed: reported, not closed again
  EXPECT_EQ(FileDescriptor(-1).close(), EBADF);
}

}  // namespace
}  // namespace quorvane
