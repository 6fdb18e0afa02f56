// Treatments against ImageMagick where it computes the same thing: it reads
// our fixture, evaluates the same formula at 16 bits, and our bytes must be
// its values rounded to 8 bits.
#include <gtest/gtest.h>

#include "base/process.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

class AgainstImageMagick : public FolderTest {
 protected:
  // ImageMagick's 16-bit result for the fixture, one value per channel
  // (channels as `map` names them).
  std::vector<double> Magick(const image::Image& fixture, std::vector<std::string> ops, const std::string& map) {
    Write("in.png", PNG(fixture));
    std::vector<std::string> argv = {"/usr/bin/convert", Path("in.png")};
    argv.insert(argv.end(), ops.begin(), ops.end());
    argv.insert(argv.end(), {"-depth", "16", "-endian", "MSB", map + ":-"});
    base::SpawnOptions o;
    o.argv = argv;
    o.pipe_stdout = o.pipe_stderr = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
    EXPECT_TRUE(r && r->exit.Success()) << (r ? r->err : r.error().Text());
    std::vector<double> out;
    if (!r) return out;
    for (size_t i = 0; i + 1 < r->out.size(); i += 2)
      out.push_back((uint8_t(r->out[i]) << 8 | uint8_t(r->out[i + 1])) / 257.0);
    return out;
  }

  // Every byte of ours lies within rounding of ImageMagick's value (half a
  // level, plus the 16-bit step).
  void ExpectRoundedFrom(const image::Image& ours, const std::vector<double>& theirs, int channels,
                         const std::string& what) {
    ASSERT_EQ(theirs.size(), size_t(ours.Width()) * ours.Height() * channels) << what;
    size_t i = 0, bad = 0;
    for (int y = 0; y < ours.Height(); y++)
      for (int x = 0; x < ours.Width(); x++)
        for (int c = 0; c < channels; c++, i++)
          if (std::abs(ours.At(x, y)[c] - theirs[i]) > 0.5 + 1.0 / 257) {
            if (bad++ < 5)
              ADD_FAILURE() << what << " at " << x << "," << y << ": ours " << int(ours.At(x, y)[c]) << ", ImageMagick "
                            << theirs[i];
          }
  }
};

TEST_F(AgainstImageMagick, BlackAndWhiteWithTheSameWeights) {
  const image::Image photo = Photo(96, 64);
  ExpectRoundedFrom(Must(photo, R"([{"type":"bw"}])"), Magick(photo, {"-fx", "0.2126*r+0.7152*g+0.0722*b"}, "gray"), 1,
                    "bw");
  ExpectRoundedFrom(Must(photo, R"([{"type":"bw","contrast":0.35}])"),
                    Magick(photo, {"-fx", "(0.2126*r+0.7152*g+0.0722*b-0.5)*1.35+0.5"}, "gray"), 1, "bw contrast");
}

TEST_F(AgainstImageMagick, ChannelMixerIsAColourMatrix) {
  const image::Image photo = Photo(96, 64);
  ExpectRoundedFrom(Must(photo, R"([{"type":"mixer","matrix":[0.5,0.4,0.1,0,1.2,-0.2,0.3,0.3,0.3]}])"),
                    Magick(photo, {"-color-matrix", "0.5 0.4 0.1 0 1.2 -0.2 0.3 0.3 0.3"}, "rgb"), 3, "mixer");
}

}  // namespace
}  // namespace fx
