// Forward declarations and the array types of the manifest model.
// Arrays of pointers never own their elements.
#pragma once

#include <vector>

class CVekUpdateManifest;
class CVekProduct;
class CVekComponent;
class CVekInstaller;
class CVekPart;
class CVekPreRequirements;
class CVekProductUpdate;

using CVekComponentArray = std::vector<CVekComponent*>;
using CVekInstallerArray = std::vector<CVekInstaller*>;
using CVekPartArray = std::vector<CVekPart*>;
using CVekManifestArray = std::vector<CVekUpdateManifest*>;
// The results of a check, one record per manifest (values, not pointers).
using CVekProductUpdateArray = std::vector<CVekProductUpdate>;
