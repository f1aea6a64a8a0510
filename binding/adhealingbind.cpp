// ADHealingBinding: construction, the accessors of the owned ADBinding, its
// replacement (switchDomain, setBinding) and teardown.
#include "binding/adhealingbind.h"

#include "runtime/log.h"
#include "runtime/properties.h"
#include "binding/bind_logging.h"

#include <utility>

ADHealingBinding::ADHealingBinding(const std::string& domain, const std::string& cacheName,
                                   vexo::KerberosContext* context, bool gc, const std::string& server,
                                   const std::string& site)
    : m_binding(std::make_unique<ADBinding>(domain, cacheName, context, gc, server, site))
{
    VEXO_LOG(vexo::getLogger(vexo::bind::kHealingChannel), vexo::Logger::DEBUG, "creating new binding %s%s",
             getServer().c_str(), gcMarker());
    readIdleTime();
}

ADHealingBinding::ADHealingBinding(const std::string& domain, ADHealingBinding& source)
{
    {
        vexo::Lock lock(source.m_bindingLock);
        m_binding = std::make_unique<ADBinding>(domain, source.current());
    }
    m_binding->setServer(source.getServer());
    VEXO_LOG(vexo::getLogger(vexo::bind::kHealingChannel), vexo::Logger::DEBUG, "creating cloned binding to %s:%s%s",
             getDomain().c_str(), getServer().c_str(), gcMarker());
    readIdleTime();
}

ADHealingBinding::~ADHealingBinding()
{
    if (m_searchSlot) {
        try {
            m_searchSlot->giveBack();
        } catch (const std::exception& error) {
            VEXO_LOG(vexo::getLogger(vexo::bind::kHealingChannel), vexo::Logger::ERROR,
                     "search slot not given back: %s", error.what());
        }
    }
    m_binding.reset();
    m_searchSlot.reset();
}

void ADHealingBinding::readIdleTime()
{
    m_idleTime = static_cast<int32_t>(vexo::Props().getTime("agentrix.binding.idle.time", 'm', 5));
}

const char* ADHealingBinding::gcMarker()
{
    return isGC() ? "(GC)" : "";
}

std::string ADHealingBinding::getServer()
{
    vexo::Lock lock(m_bindingLock);
    return current().getServer();
}

bool ADHealingBinding::isGC()
{
    vexo::Lock lock(m_bindingLock);
    return current().isGC();
}

std::string ADHealingBinding::getDomain()
{
    vexo::Lock lock(m_bindingLock);
    return current().getDomain();
}

std::string ADHealingBinding::getCacheName()
{
    vexo::Lock lock(m_bindingLock);
    return current().getCacheName();
}

vexo::KerberosContext* ADHealingBinding::getKerberosContext()
{
    vexo::Lock lock(m_bindingLock);
    return current().getKerberosContext();
}

std::string ADHealingBinding::getSite()
{
    vexo::Lock lock(m_bindingLock);
    return current().getSite();
}

struct sockaddr_in ADHealingBinding::address()
{
    vexo::Lock lock(m_bindingLock);
    return current().peerAddressCopy();
}

// The next three take the binding lock too: without it a replacement on
// another thread could delete the ADBinding under them.
bool ADHealingBinding::isW2K()
{
    vexo::Lock lock(m_bindingLock);
    return current().isW2K();
}

bool ADHealingBinding::isMixedMode()
{
    vexo::Lock lock(m_bindingLock);
    return current().isMixedMode();
}

void ADHealingBinding::setServer(const std::string& server)
{
    vexo::Lock lock(m_bindingLock);
    current().setServer(server);
}

bool ADHealingBinding::isWritableDC()
{
    vexo::Lock lock(m_bindingLock);
    return current().isWritable();
}

int32_t ADHealingBinding::domainLevel()
{
    vexo::Lock lock(m_bindingLock);
    return current().domainLevel();
}

time_t ADHealingBinding::connectTime()
{
    vexo::Lock lock(m_bindingLock);
    return current().getConnectTime();
}

void ADHealingBinding::setGicCallback(krb5_gic_fn callback, std::shared_ptr<vexo::Shredder> data)
{
    vexo::Lock lock(m_bindingLock);
    current().gicCallback = callback;
    current().gicCallbackData = std::move(data);
}

// The pointer is swapped under both locks, so a reader holding either one
// never sees it change; the old binding is deleted once no lock is held,
// since its teardown takes its own LDAP lock, which ranks above the binding
// lock.
void ADHealingBinding::switchDomain(const std::string& domain)
{
    std::unique_ptr<ADBinding> old;
    {
        vexo::Lock lock(m_opLock);
        close();
        auto next = std::make_unique<ADBinding>(domain, getCacheName(), getKerberosContext(), isGC(), getServer(),
                                                getSite());
        vexo::Lock guard(m_bindingLock);
        old = std::exchange(m_binding, std::move(next));
    }
    old.reset();
}

void ADHealingBinding::setBinding(std::unique_ptr<ADBinding> next)
{
    if (!next)
        throw vexo::BadDataException(__FILE__, __LINE__, "setBinding: no binding", 1);
    std::unique_ptr<ADBinding> old;
    {
        vexo::Lock lock(m_opLock);
        {
            vexo::Lock guard(m_bindingLock);
            old = std::exchange(m_binding, std::move(next));
        }
        if (old->getServer() != current().getServer()) {
            m_lastActivity = 0;
            m_lastUnexpectedDisconnect = 0;
        }
    }
    old.reset();
}
