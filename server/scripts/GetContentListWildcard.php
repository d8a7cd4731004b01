<?php
// POST dir: the folder tree below dir for the synchronisation. dir is a
// folder ("/data/") or a folder and a pattern ("/data/*.txt", selecting the
// files at every level). Reply: "1", the folder's files (name;size;Unix
// time;MD5), then each sub-folder as ".." + its server path + "/", its own
// files and sub-folders and a closing "../"; a final "../" closes the root.
// Links are never followed into folders, nothing outside the data root and
// no hidden name is listed, and folders nested deeper than the client reads
// (VEK_MAX_LEVELS, the listed folder counted as the first) are left out.
// The MD5s come from the checksum cache while a file is unchanged.
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_require_method('POST');
$param = vek_param('dir');
if ($param === null || $param === '') {
    $param = '/';
}
$slash = strrpos($param, '/');
$base = $slash === false ? '' : substr($param, 0, $slash + 1);
$pattern = $slash === false ? $param : substr($param, $slash + 1);
if ($pattern !== '' && strpbrk($pattern, '*?') === false) {
    $base = $param . '/'; // a folder named without its "/"
    $pattern = '';
}
$local = vek_local($base);
if ($local === null) {
    vek_reply(403, VEK_FAILED);
}
if (!is_dir($local)) {
    vek_reply(200, VEK_FAILED);
}
$pattern = strtolower($pattern);
$fields = ['1'];
$root = vek_settings()['data_root'];
$cache = VekChecksumCache::open();

function vek_walk(string $localDir, string $serverDir, string $pattern, int $level, VekChecksumCache $cache,
    array &$fields): void
{
    $root = vek_settings()['data_root'];
    $folders = [];
    foreach (vek_entries($localDir) as $name) {
        $path = $localDir . '/' . $name;
        if (!vek_inside($path) || vek_in_script_folder($path)) {
            continue;
        }
        if (is_dir($path)) {
            if (!is_link($path) && $level < VEK_MAX_LEVELS) {
                $folders[] = $name;
            }
            continue;
        }
        if (!is_file($path) || ($pattern !== '' && !fnmatch($pattern, strtolower($name)))) {
            continue;
        }
        $stat = @stat($path);
        $checksum = $stat === false ? null : $cache->md5(substr($path, strlen($root) + 1), $path, $stat);
        if ($checksum === null) {
            continue;
        }
        array_push($fields, $name, (string)$stat['size'], (string)$stat['mtime'], $checksum);
    }
    foreach ($folders as $name) {
        $sub = $serverDir . $name . '/';
        $fields[] = '..' . $sub;
        vek_walk($localDir . '/' . $name, $sub, $pattern, $level + 1, $cache, $fields);
        $fields[] = '../';
    }
}

vek_walk($local, $base, $pattern, 1, $cache, $fields);
if ($pattern === '') {
    $cache->forget_unused_below($local === $root ? '' : substr($local, strlen($root) + 1));
}
$cache->save();
$fields[] = '../';
vek_reply(200, implode(';', $fields));
