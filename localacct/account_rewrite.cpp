#include "localacct/account_rewrite.h"

#include <string.h>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"

namespace vexo::localacct {

bool AccountRewrite::open(const std::string& path)
{
    if (!createTempStreamPair(path, m_newName, m_newStream, m_copyName, m_copyStream, false))
        return false;
    m_newGuard.setPath(m_newName);
    m_copyGuard.setPath(m_copyName);
    return true;
}

bool AccountRewrite::close()
{
    confedit::closeDurably(m_newStream, m_newName);
    confedit::closeDurably(m_copyStream, m_copyName);
    return !m_newStream.fail() && !m_copyStream.fail();
}

int AccountRewrite::postProcess(int status, const std::string& path)
{
    return postProcessConfig(status, path, m_newName, m_newGuard, m_copyName, m_copyGuard);
}

void AccountRewrite::writeLine(std::string line)
{
    m_newStream << line << '\n';
    wipe(line);
}

void AccountRewrite::wipe(std::string& text) { ::explicit_bzero(text.data(), text.size()); }

}  // namespace vexo::localacct
