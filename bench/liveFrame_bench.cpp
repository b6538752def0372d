// Times the composing of one frame of the drum program's window for the
// shipped kit, in memory as the program does it before its one blit: with
// nothing lit, with one entry lit, and with every entry lit and every
// auto-play line running. Prints the median of many frames for each, at the
// colour depths a desktop gives. Figures only; nothing here fails on a time.
//
//   liveFrame_bench KIT [FRAMES]     (cmake --build BUILD --target bench-live-frame)

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Sound.h"
#include "coverArt.h"
#include "drumkit.h"
#include "liveCover.h"

namespace {

double medianMicroseconds(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Draws frames, one every FRAME_MS of the live view's clock, each after the
// hits that lit gives it; the median time to compose one, in µs.
double timeFrames(instrument* instr, int instruments, BITMAP* cover, int frames, int lit) {
  liveCover live(instr, instruments);
  BITMAP* frame = createFrame(cover);
  std::vector<double> times;
  int now = 1000;
  for (int f = 0; f < frames; ++f, now += FRAME_MS) {
    for (int i = 0; i < std::min(lit, instruments); ++i) live.hit(instr[i], now);
    auto start = std::chrono::steady_clock::now();
    live.draw(frame, cover, now);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  destroy_bitmap(frame);
  return medianMicroseconds(times);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: liveFrame_bench KIT [FRAMES]\n");
    return 2;
  }
  int frames = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  static Sound sounds[SOUNDS];
  int instruments = 0;
  instrument* instr = loadDrumkit(argv[1], instruments, sounds);
  // The bank is not loaded: give every instrument a slot, as a loaded kit has.
  for (int i = 0; i < instruments; ++i) instr[i].sound = &sounds[instr[i].soundOffset];

  std::printf("%d instruments, median of %d frames, µs to compose one frame\n", instruments, frames);
  std::printf("%-6s %10s %10s %14s\n", "depth", "unlit", "one lit", "all lit, run");
  for (int depth : {32, 16}) {
    set_color_depth(depth);
    BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
    drawCover(cover, "kit", instr, instruments);
    for (int i = 0; i < instruments; ++i) instr[i].autoPlayActive = false;
    double unlit = timeFrames(instr, instruments, cover, frames, 0);
    double one = timeFrames(instr, instruments, cover, frames, 1);
    for (int i = 0; i < instruments; ++i) instr[i].autoPlayActive = true;
    double all = timeFrames(instr, instruments, cover, frames, instruments);
    std::printf("%-6d %10.1f %10.1f %14.1f\n", depth, unlit, one, all);
    destroy_bitmap(cover);
  }
  delete[] instr;
  return 0;
}
END_OF_MAIN()
