// Test helper: recording_slot_holder <recording root> <run id>
// Opens the index, waits for a line on stdin, tries to take a transcription slot, prints
// "ok <slot>" or the error text, then holds the slot until stdin closes.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "platform/effects/effects.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto store = vd::adapters::SqliteRecordingStore::open(argv[1]);
  if (!store) {
    std::cout << store.error().text() << std::endl;
    return 1;
  }
  std::string line;
  std::getline(std::cin, line);
  const std::uint64_t now = vd::platform::effects().wall_ms();
  auto r = store->acquire_transcription_slot(argv[2], now, now + 21600000);
  if (!r) {
    std::cout << r.error().text() << std::endl;
    return 1;
  }
  std::cout << "ok " << store->held_slot()->second << std::endl;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
