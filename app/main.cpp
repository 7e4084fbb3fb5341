/*
 * Entry point: passes the command line to TovaliApp::run and returns its exit code.
 */
#include "TovaliApp.h"

int main(int argc, char *argv[])
{
    return TovaliApp::run(argc, argv);
}
