// One upload pass in a process of its own, as the widget makes it, so that a
// test can kill it in the middle of an upload.
//
//   nostrel_outbox_flush ROOT SERVER ISSUER OWNER SUBJECT
//
// The refresh token comes from the system credential store, where the test
// put it by signing in. Prints "uploaded left" and exits with 0.
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "nostrel/records/outbox.h"
#include "nostrel/server/client.h"
#include "tolvern/files.h"
#include "tolvern/oidc.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ROOT SERVER ISSUER OWNER SUBJECT\n", argv[0]);
        return 2;
    }
    try {
        tolvern::oidc::use_issuer(argv[3]);
        nostrel::Settings settings;
        settings.server = argv[2];
        settings.owner = argv[4];
        settings.subject = argv[5];
        auto pass =
            nostrel::outbox::flush(tolvern::u8path(argv[1]), nostrel::client::Client(settings));
        std::printf("%d %d\n", pass.uploaded, pass.left);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
