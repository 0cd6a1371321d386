/*
 * Sets up the process environment and builds the main form with its dialogs. The dialog pointers
 * assigned here are owned by the form, so they must not be used once the returned form is
 * destroyed.
 */
#include "mainwindow/program.h"

#include "Unit1.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/descriptors.h"

#include <QtGlobal>

void PrepareProcess() {
    qputenv("QT_NO_GLIB", "1");
    platform::RaiseDescriptorLimit();
}

std::unique_ptr<TForm1> CreateProgramForms() {
    auto form = std::make_unique<TForm1>();
    frmNewServerSock = new TfrmNewServerSock(form.get());
    frmNewClientSock = new TfrmNewClientSock(form.get());
    frmNewUdpSock = new TfrmNewUdpSock(form.get());
    frmNewGroupSock = new TfrmNewGroupSock(form.get());
    frmNewUDPServer = new TfrmNewUDPServer(form.get());
    return form;
}
