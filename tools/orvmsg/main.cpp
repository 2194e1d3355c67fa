// orvmsg: the command-line client of the messaging library.
#include "tools/orvmsg/CommandLine.h"

int main(int argc, char** argv)
{
    Cli::CommandLine commandLine;
    return commandLine.Run(argc, argv);
}
