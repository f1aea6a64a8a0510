// Gives the layers below the schemas (the zone hierarchy) the factory.
#include "schema/kivschema.h"

namespace vexo {

namespace {

const struct SchemaFactoryInstaller {
    SchemaFactoryInstaller() { (void)setSchemaFactory(&createSchema); }
} installer;

}  // namespace

}  // namespace vexo
