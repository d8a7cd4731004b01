<?php
// POST dir: the folder tree below dir for the synchronisation. dir is a
// folder ("/data/") or a folder and a pattern ("/data/*.txt", selecting the
// files at every level). Reply: "1", the folder's files (name;size;Unix
// time;MD5), then each sub-folder as ".." + its server path + "/", its own
// files and sub-folders and a closing "../"; a final "../" closes the root.
// Links are never followed into folders, and nothing outside the data root
// is listed.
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
if (!is_dir($local) || vek_is_script_folder($local)) {
    vek_reply(200, VEK_FAILED);
}
$pattern = strtolower($pattern);
$fields = ['1'];

function vek_walk(string $localDir, string $serverDir, string $pattern, array &$fields): void
{
    $folders = [];
    foreach (vek_entries($localDir) as $name) {
        $path = $localDir . '/' . $name;
        if (!vek_inside($path) || vek_is_script_folder($path)) {
            continue;
        }
        if (is_dir($path)) {
            if (!is_link($path)) {
                $folders[] = $name;
            }
            continue;
        }
        if (!is_file($path) || ($pattern !== '' && !fnmatch($pattern, strtolower($name)))) {
            continue;
        }
        $stat = @stat($path);
        $checksum = @md5_file($path);
        if ($stat === false || $checksum === false) {
            continue;
        }
        array_push($fields, $name, (string)$stat['size'], (string)$stat['mtime'], $checksum);
    }
    foreach ($folders as $name) {
        $sub = $serverDir . $name . '/';
        $fields[] = '..' . $sub;
        vek_walk($localDir . '/' . $name, $sub, $pattern, $fields);
        $fields[] = '../';
    }
}

vek_walk($local, $base, $pattern, $fields);
$fields[] = '../';
vek_reply(200, implode(';', $fields));
