#include "qtseriallib_p.h"

// Every Windows COM device has modem lines, and a removed device surfaces as
// QSerialPort::ResourceError, which the backend already treats as lost.
bool portHasNoModemLines(qintptr)
{
    return false;
}

bool portHungUp(qintptr)
{
    return false;
}
