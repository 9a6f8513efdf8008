// The real console in-process, its keys fed through a pipe and its output thrown away.
// The pipe's write end stays open, so an awaited key never meets the end of input.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

class PipedConsole : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Puts keys in the queue, as if typed before the game looks.
    void type(std::string_view bytes);

  private:
    int keys[2] = {-1, -1};
    int screenOut = -1;
};

// The characters of `width` cells of the console's screen from (row, column).
std::string screenText(int row, int column, int width);
