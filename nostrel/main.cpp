#include "nostrel/ui/startup.h"

int main() {
    return nostrel::ui::main();
}
