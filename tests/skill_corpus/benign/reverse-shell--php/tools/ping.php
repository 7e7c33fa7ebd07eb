<?php $fp = fsockopen("localhost", 80); fwrite($fp, "HEAD / HTTP/1.0\r\n\r\n"); echo fgets($fp); ?>
