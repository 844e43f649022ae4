/*
 * Process entry point; passes the command-line arguments to runCorvane and returns its exit code.
 */
#include "app/ui/Application.h"

int main(int argc, char** argv)
{
    return corvane::runCorvane(argc, argv);
}
