// The question, and the rules page: its lines, each in its colour entry.
#include "screens/instructions_screen.h"

#include "frame/program.h"
#include "frame/text.h"
#include "frame/text_console.h"
#include "screens/title_screen.h"

#include <string>
#include <string_view>

namespace {

constexpr std::string_view question = "Do you want and/or need instructions?";

// pageLines copies this string while the program starts, and objects in one source file are
// initialised in the order they are defined, so it has to stay above the table.
const std::string rule(76, '\xCD'); // ═

struct PageLine {
    std::string text;
    int colourEntry;
};

// Rows 1 to 17 of the page, written by consecutive line ends from row 1; row 1 is
// preceded by the programId.
const PageLine pageLines[] = {
    {"                      Quorbalinth                          [V 1.1-R]", 14},
    {rule, 12},
    {"                            I N S T R U C T I O N S", 9},
    {rule, 12},
    {"", 14},
    {"QRBLN is designed to play the game of Quorbalinth.  The computer will make a", 14},
    {"code up of 4 digit's ranging from 0 thru 9.  Your job is to guess the  code.", 14},
    {"When you make a guess the computer will tell you a clue based on your  guess", 14},
    {"in the form how many digit's are right and  in  the right  place,  how  many", 14},
    {"digit's are right but in the rong place, and how many digit's  are  rong all", 14},
    {"to gether.  Example if the code is 1234 and you guess 1928 the clue will  be", 14},
    {"1 in the right place, 1 right number but in the rong place, and 2 rong.  You", 14},
    {"would use this information to help you make your next guess.                ", 14},
    {"", 14},
    {"Note that you only have 15 turns to guess the number.  And you can ask for a", 14},
    {"hint that will show you one of the number's randomly selected but for  every", 14},
    {"hint your score will be devided by 2 X TURN'S LEFT.  2  hint limet per game.", 14},
};

// True for Y, false for N; every other key is dropped.
bool waitForAnswer() {
    // Folding the key to upper case first lets one comparison accept both y and Y. waitKey sleeps
    // between keys, so dropping a key and going round again does not spin.
    for (;;) {
        const std::string answer = upperCased(waitKey());
        if (answer == "N") {
            return false;
        }
        if (answer == "Y") {
            return true;
        }
    }
}

void showPage() {
    clearScreen();
    bool first = true;
    for (const PageLine& line : pageLines) {
        useColour(line.colourEntry);
        // The prefix is joined after the colour is set, so programId appears in the first line's
        // entry, 14.
        printLine(first ? programId + line.text : line.text);
        first = false;
    }
    // Screen changes reach the terminal when the game waits for a key, so this wait is what makes
    // the page visible; without it the clearScreen below would wipe the page unseen.
    waitForEnter(continuePrompt);
    clearScreen();
}

} // namespace

void offerInstructions() {
    clearScreen();
    locate(20, 1, /*cursorVisible=*/false);
    printLine(question);
    // After N the question is still on the screen, and the next screen has to clear it. After Y
    // showPage clears both before and after the page.
    if (waitForAnswer()) {
        showPage();
    }
}
